// Start-up, command line and host checks, run whole on the virtual PC.
#include <gtest/gtest.h>

#include "sim.h"

namespace {

const std::string CLS = "\x1b[2J";
const std::string DOS622 = "\n\tNow running MS-DOS Ver.6.22";

TEST(Startup, RefusesWindowsDosBox)
{
    sim::SimResult r = sim::run_sim({"--windows", "4.10", "--", "/1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, CLS + "\n\tNow running Windows Ver.4.10"
                           "\n\tPlease running this program from MS-DOS Mode or Real MS-DOS");
}

TEST(Startup, BufferAllocationFailureExitsZero)
{
    sim::SimResult r = sim::run_sim({"--memory", "100", "--", "/1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, CLS + DOS622 + "\n\tBuffer Allocate Error !");
}

}  // namespace
