// The drive positions of the program: those its first argument names ("/0"
// to "/7") and those its search visits (IDs 1 to 3). The program reads them,
// and so does a backend that opens the ports of the channels a run may touch.
#pragma once

#include <cstdint>

#include "CONST.h"

struct ChannelRow {
    int16_t address;  // channel base
    int16_t drive;    // drive select
};

// "/0" .. "/7", in order.
inline constexpr ChannelRow ARG_CHANNELS[8] = {
    {CH_PRIMARY, DRV_MASTER},   {CH_PRIMARY, DRV_SLAVE}, {CH_SECONDARY, DRV_MASTER},
    {CH_SECONDARY, DRV_SLAVE},  {CH_THIRD, DRV_MASTER},  {CH_FOURTH, DRV_MASTER},
    {CH_FIFTH, DRV_MASTER},     {CH_SIXTH, DRV_MASTER},
};
// Where a run goes whose first argument names no position.
inline constexpr ChannelRow DEFAULT_CHANNEL = {CH_SECONDARY, DRV_MASTER};

// The search visits IDs 1 to this one, each at the position "/ID" names.
constexpr int16_t SEARCH_LAST_ID = 3;

// The position a command line selects: its first argument's "/0" .. "/7"
// (only the two first characters count), or the default.
constexpr ChannelRow channel_of_args(int argc, char* const* argv)
{
    if (argc > 1 && argv[1][0] == '/') {
        unsigned sel = unsigned(uint8_t(argv[1][1])) - unsigned('0');
        if (sel < 8) return ARG_CHANNELS[sel];
    }
    return DEFAULT_CHANNEL;
}

// The position of a search ID; the default for any other number.
constexpr ChannelRow channel_of_id(int16_t id)
{
    return id >= 1 && id <= SEARCH_LAST_ID ? ARG_CHANNELS[id] : DEFAULT_CHANNEL;
}
