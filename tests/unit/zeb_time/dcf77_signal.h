// A DCF77 transmitter for tests: encodes minutes from the published time-code
// format and drives a receiver line (low during each second mark) into the
// emulated kernel. Written from the format, not from the module's decoder.
#pragma once

#include <array>
#include <cstdint>
#include <set>

namespace dcf77 {

constexpr unsigned kReceiverLine = 85;
constexpr int kBits = 59; // second 59 carries no mark

struct tstMinute {
	int nYear;    // four digits
	int nMonth;   // 1-12
	int nDay;     // 1-31
	int nHour;    // 0-23
	int nMinute;  // 0-59
	bool bSummer; // Z1, bit 17
	bool bWinter; // Z2, bit 18
	bool bLeapAnnounce = false; // A2, bit 19
	int nLowBits = 0;           // bits 0-3 (the civil-warning bits), as a number
};

using tBits = std::array<uint8_t, kBits>;

// The 59 bits that announce the given minute (sent during the minute before it).
tBits Encode(const tstMinute &st);

// Days since 1970-01-01 of a date of the Gregorian calendar from 1970 on, in
// 64 bits (the C library's time_t has 32 on the board, too few for 2090).
int64_t DaysFromCivil(int64_t llYear, int nMonth, int nDay);

// Seconds since 1970 of the minute's date and time taken as they are (no zone removed).
int64_t ZoneSeconds(const tstMinute &st);

// The same minute plus n minutes.
tstMinute AddMinutes(const tstMinute &st, int n);

struct tstSendOpts {
	int nPhaseUs = 20000;          // the DCF second starts this far into the system second
	std::set<int> setMissing;      // seconds whose mark is not sent
	std::array<int, kBits> aLenMs; // mark length per second; 0 = from the bit
	int nFromSecond = 0;           // 1: second 0 was already sent as the minute mark
	tstSendOpts() { aLenMs.fill(0); }
};

// Sends one minute whose second 0 starts at the system second llSecond0
// (seconds since 1970) plus the phase: marks of seconds 0-58, none in 59.
// The clock is advanced (manual mode) up to the start of the next minute's
// second 0 minus 1 ms.
void SendMinute(int64_t llSecond0, const tBits &aBits, const tstSendOpts &stOpts = tstSendOpts());

// Advances the manual clock to the given system time (ns since 1970).
void AdvanceTo(int64_t llSysNs);

} // namespace dcf77
