#pragma once
// Ends the process on a state that correct callers can never produce (a bad
// store handle, a pop from an empty stack). Bad input never gets here: the
// operators check it first and answer a PostScript error.

namespace vorn_core {

[[noreturn]] void fatal(const char* what);

}  // namespace vorn_core
