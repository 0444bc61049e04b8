// Runs a tool's command line for a test: its exit code and its stdout and
// stderr together.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ToolRun {
    int status;  // exit code; -1 when the command did not exit normally
    std::string out;
};

inline ToolRun run_tool(const std::string& command_line) {
    ToolRun r{-1, ""};
    FILE* p = popen((command_line + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
