#pragma once

// What the benchmarks read about processes from /proc and the X server:
// CPU seconds, peak memory, and which process is the X server.
//
//   const pid_t server = serverPid(ConnectionNumber(display));
//   const double before = cpuSeconds(server);
//   ... run ...
//   const double share = (cpuSeconds(server) - before) / seconds;
//
// The X server's own work (compositing, copies for our requests) is part of
// what a capture costs, so every CPU figure is reported with the server's.

#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace veltrim::bench {

// User plus system CPU seconds of a process (all its threads).
inline double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The name may hold spaces and parentheses: the fields start after the
    // last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip; // state … cmajflt
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Peak resident memory of a process in kilobytes (0 when it is gone).
inline long peakKilobytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The X server behind a connection's socket: the process at its other end
// (-1 when the connection is not local). Takes the socket rather than the
// display so that this header needs no Xlib and its macros.
inline pid_t serverPid(int connection)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return -1;
    return cred.pid;
}

} // namespace veltrim::bench
