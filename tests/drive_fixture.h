// A virtual PC with the fast tick installed, an image buffer and emulated
// drives on its IDE channels: for tests of single drive commands.
#pragma once

#include <memory>
#include <vector>

#include "CONST.h"
#include "ide.h"
#include "image.h"
#include "talvorn.h"
#include "timer.h"
#include "vpc_fixture.h"

class DriveTest : public VpcTest {
protected:
    void SetUp() override
    {
        VpcTest::SetUp();
        bus_ = std::make_unique<vpc::IdeBus>(m());
        bptr = host_farmalloc(IMAGE_BUF_SIZE);
        ASSERT_FALSE(far_is_null(bptr));
        set_buffer(FILL_ERASED, IMAGE_BUF_BLOCKS, bptr);
        SetTmrHndr();
    }
    void TearDown() override
    {
        RestoreTmrHndr();
        bus_.reset();
        drives_.clear();
        VpcTest::TearDown();
    }

    // Attaches a drive made from `spec` ("N:KEY=VALUE,...").
    vpc::TalvornDrive& attach(const std::string& spec)
    {
        std::string err;
        auto s = model::parse_drive_spec(spec, &err);
        EXPECT_TRUE(s) << err;
        auto d = std::make_unique<vpc::TalvornDrive>(*s);
        EXPECT_TRUE(d->init(&err)) << err;
        bus_->attach(s->position, d.get());
        drives_.push_back(std::move(d));
        return *drives_.back();
    }

    uint8_t* buf() { return host_mem(bptr); }

private:
    std::unique_ptr<vpc::IdeBus> bus_;
    std::vector<std::unique_ptr<vpc::TalvornDrive>> drives_;
};
