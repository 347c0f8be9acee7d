#pragma once

#include "core/measurement/Journal.h"
#include "core/measurement/ReceptionStatus.h"
#include "support/Fakes.h"

namespace ostrel::testing {

// A workbench whose log goes through the journal, as the window's does: the
// journal in the working folder, never synced by itself (the tests flush
// it). The test opens the journal before the first packet.
struct JournaledBench {
    Workbench bench;
    measurement::Journal journal { ".", measurement::JournalSync::Never };
    measurement::ReceptionStatus status;
    measurement::JournaledLog log { bench.log, journal, status };
    model::Context context { bench.state, log, bench.series, bench.controls, bench.chart, bench.clock, &log };
};

}
