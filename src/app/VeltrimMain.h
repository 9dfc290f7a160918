#pragma once

namespace veltrim {

// The process entry: makes the application and its one AppDelegate, hands a
// second start of the program to the running one, and runs the event loop.
struct VeltrimMain {
    static int main(int argc, char **argv);
};

} // namespace veltrim
