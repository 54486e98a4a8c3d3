// The fast timer tick and the waits built on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "host.h"

constexpr uint16_t TICK_DIVISOR = 0x04CD;  // 1,193,181.67 Hz / 1229 = 970.856 Hz
constexpr uint32_t CHAIN_RATIO = 53;       // every 53rd tick goes to the old handler

extern std::atomic<uint32_t> time_count;
extern std::atomic<uint32_t> clock_count;
extern HostIsr old_handler;
extern dostime_t wait_t;

void SetTmrHndr();
void RestoreTmrHndr();
void TimerHandler();
void GetStartTime();
int32_t ReportTime();
void WaitTm(int32_t wtm);
void wait_sec(uint32_t wtime);
