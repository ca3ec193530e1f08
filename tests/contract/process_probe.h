// What the test process holds and has used, for the soak and hang-up runs:
// the driver lives in this process, so its descriptors, threads, heap and
// processor time show up here.
#pragma once

#include <cstdint>
#include <string>

struct ProcessUsage {
    long handles = -1; // open descriptors (POSIX) or kernel handles (Windows)
    // This process's own handles, also under Wine, where handles falls back
    // to the descriptors of Wine's server, which the prefix's other programs
    // move too; on POSIX the same as handles.
    long ownHandles = -1;
    long threads = -1;        // threads of this process
    int64_t heapBytes = -1;   // bytes allocated and not yet freed
    double cpuSeconds = -1.0; // user plus system time so far
};

ProcessUsage MeasureProcess();

// How many descriptors of this process are open on the file at posixPath;
// -1 where the system does not tell (under Wine the server holds them).
long DescriptorsOn(const std::string& posixPath);

// Makes linkPath (a POSIX path) a symbolic link to target, replacing an
// existing link; false when it cannot. Lets a test keep one port name while
// the simulator behind it is restarted.
bool PointLink(const std::string& linkPath, const std::string& target);

// A port name as this build's driver opens it, back to its POSIX path.
std::string PosixPathOf(const std::string& portName);
// A POSIX path as this build's driver names a port.
std::string PortNameOf(const std::string& posixPath);
