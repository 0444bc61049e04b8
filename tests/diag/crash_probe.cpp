// A child process for the crash-handler tests: installs the handlers, binds
// a CPU record over fresh guest memory and ends the way its case says.
// crash_probe.py runs one child per case and reads what it left behind.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "../support/time_scale.h"

extern "C" void psx_crash_trace_inject_scan_fault_for_tests(int on);

namespace {

CPUState s_cpu;

void second_halt() {
    // The first halt's report is on disk; a second halt must not write another.
    std::remove("psx_last_run_report.json");
    psx_fatal_halt("second reason");
}

void segv_thread(void*) {
    std::printf("tid=%ld\n", (long)syscall(SYS_gettid));
    std::fflush(stdout);
    *(volatile int*)(uintptr_t)std::atoi("0") = 1;
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse(int n) {
    volatile char pad[256];
    pad[0] = (char)n;
    return recurse(n + 1) + pad[0];
}

// A command that replies and then halts the machine.
void halt_in_command(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"before_halt\":true}", id);
    psx_fatal_halt("halt inside a command");
}

void write_word(uint32_t vaddr, uint32_t w) { std::memcpy(g_psx_ram + (vaddr & 0x1FFFFFu), &w, 4); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string c = argv[1];
    psx_crash_trace_install_handlers();
    memory_init_with_image(nullptr, 0);
    psx_cpu_record_init(&s_cpu);
    debug_server_set_cpu(&s_cpu);
    s_cpu.gpr[31] = 0x80010008u;
    s_cpu.gpr[16] = 8;
    write_word(0x80010000u, 0x0C008000u);  // jal 0x80020000
    write_word(0x80020000u, 0xDEADBEEFu);
    if (c == "normal") return 0;
    if (c == "fatal_twice") {
        std::atexit(second_halt);
        psx_fatal_halt(nullptr);
    }
    if (c == "escape") psx_fatal_halt("say \"hi\" \\ back\x01\x1f\ttab\nend");
    if (c == "control_only") psx_fatal_halt("\x01\x02\n\t");
    if (c == "thread_segv") {
        PsxThread* t = psx_thread_start("probe-segv", segv_thread, nullptr);
        psx_thread_join(t);
        return 0;
    }
    if (c == "recursion") return recurse(0);
    if (c == "scan_fault") {
        psx_crash_trace_inject_scan_fault_for_tests(1);
        psx_fatal_halt("scan fault");
    }
    if (c == "ra4") {
        s_cpu.gpr[31] = 4;
        psx_fatal_halt("ra4");
    }
    if (c == "halt_in_command" && argc > 2) {
        debug_server_set_extra_command_for_tests("halt_now", halt_in_command);
        debug_server_init(std::atoi(argv[2]));
        std::printf("listening=%d\n", debug_server_listening());
        std::fflush(stdout);
        const uint64_t until = psx_time_ns() + (uint64_t)(scaled_seconds(60) * 1e9);
        while (psx_time_ns() < until) {
            debug_server_poll();
            psx_sleep_ns(1000000);
        }
        return 3;
    }
    if (c == "abort") std::abort();
    if (c == "sigterm") {
        psx_crash_trace_set_exit_origin("probe");
        raise(SIGTERM);
        std::printf("still running\n");
        std::fflush(stdout);
        debug_server_poll();  // acts on the stored signal
        return 3;
    }
    return 2;
}
