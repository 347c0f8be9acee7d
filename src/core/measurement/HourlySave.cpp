/*
 * Saves the log once in minute 0 and clears the measurement only after the write succeeded.
 */
#include "core/measurement/HourlySave.h"

#include "core/files/FileNames.h"
#include "core/files/MeasurementFile.h"
#include "core/graph/Refresh.h"

namespace ostrel::measurement {

HourlySaveResult HourlySaveCheck(model::Context& context, int minute, const std::string& hourText, const std::string& minuteText)
{
    auto& state = context.state;
    // Starting from 0, minutes 0, 0, 1 give Saved, NotDue, NotDue, and the last re-arms the save.
    if (minute > 0)
        state.autosavedone = 0;
    if (minute != 0 || state.autosavedone != 0)
        return HourlySaveResult::NotDue;

    try {
        files::WriteLogToFile(context.log, files::HourlyFileName(hourText, minuteText));
    } catch (const base::Failure& failure) {
        throw HourlySaveFailure(failure.Message());
    }
    context.ReadingsSaved();
    graph::ClearGraphAndData(context);
    // A failed write never gets here, so the flag stays 0 for the retry.
    state.autosavedone = 1;
    return HourlySaveResult::Saved;
}

}
