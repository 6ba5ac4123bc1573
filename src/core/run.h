#pragma once

namespace velko {

// The whole life of the shell: start-up, the event loop, and the exit code.
int run(int argc, char** argv);

} // namespace velko
