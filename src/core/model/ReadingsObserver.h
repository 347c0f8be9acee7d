#pragma once

namespace ostrel::model {

// Told what becomes of the readings the measurement log holds, by the
// handlers that save or drop them; whatever keeps a copy of the readings
// until they are safe (the journal of readings) listens.
class ReadingsObserver {
public:
    virtual ~ReadingsObserver() = default;

    // Everything the log holds has just been written to a measurement file.
    virtual void ReadingsSaved() = 0;
    // The user chose to drop what the log holds: emptying it keeps nothing.
    virtual void ReadingsDiscarded() = 0;
};

}
