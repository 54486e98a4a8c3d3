// A fresh virtual PC installed as the host backend for one test.
#pragma once

#include <gtest/gtest.h>

#include "ZORIM.h"
#include "machine.h"

class VpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorim_reset_state();
        machine_ = std::make_unique<vpc::Machine>(config());
        machine_->install();
    }
    void TearDown() override { machine_.reset(); }

    virtual vpc::MachineConfig config() { return {}; }
    vpc::Machine& m() { return *machine_; }
    // Console output since the last call.
    std::string take_output()
    {
        std::string all = machine_->console();
        std::string out = all.substr(seen_);
        seen_ = all.size();
        return out;
    }

private:
    std::unique_ptr<vpc::Machine> machine_;
    size_t seen_ = 0;
};
