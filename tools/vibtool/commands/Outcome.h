#pragma once

#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Options.h"
#include "vibtool/dating/Inputs.h"

#include <string>
#include <vector>

// What the subcommands share: the exit status, errors told, the output.
namespace ostrel::vibtool {

inline constexpr int kAllWell = 0;
inline constexpr int kProblems = 1;
inline constexpr int kFailed = 2;

// "ostrel-vibtool: path: message" for each.
void TellErrors(std::vector<InputError> const& errors);

// Tells the bad lines and the errors; the exit status they give.
int Finish(std::vector<InputError> const& errors, BadLineReport& bad, bool outputFailed);

// The output file, or standard output; -1, told, when it cannot be made.
int OpenOutput(Options const& options);

// The files named, with progress on the terminal.
Inputs Collect(Options const& options, bool quiet, Dating dating = Dating::BeforeHand);

}
