// A machine brought up the way the host does it, for the core's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"

class Machine : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override;
    void TearDown() override;
    // Brings the machine back to boot state (after changing switches).
    void reset();
    // Sets an environment switch for this test; caches are dropped by reset().
    void set_env(const char* name, const char* value);
    void ram_w(uint32_t off, uint32_t v);
    uint32_t ram_r(uint32_t off);

private:
    std::vector<std::string> env_set_;
};
