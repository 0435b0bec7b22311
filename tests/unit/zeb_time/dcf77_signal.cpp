#include "dcf77_signal.h"

#include "emu_api.h"

#include <ctime>

namespace dcf77 {
namespace {

int DayOfWeek(const tstMinute &st) // 1 = Monday ... 7 = Sunday
{
	struct tm stTm = {};
	stTm.tm_year = st.nYear - 1900;
	stTm.tm_mon = st.nMonth - 1;
	stTm.tm_mday = st.nDay;
	stTm.tm_hour = 12;
	time_t t = timegm(&stTm);
	gmtime_r(&t, &stTm);
	return stTm.tm_wday == 0 ? 7 : stTm.tm_wday;
}

// Puts a BCD number into bits nFirst ..., least significant bit first;
// returns the number of 1 bits for the parity.
int PutBcd(tBits &a, int nFirst, int nCount, int nValue)
{
	int nBcd = (nValue / 10) << 4 | (nValue % 10);
	int nOnes = 0;
	for (int i = 0; i < nCount; i++) {
		a[nFirst + i] = (nBcd >> i) & 1;
		nOnes += a[nFirst + i];
	}
	return nOnes;
}

} // namespace

tBits Encode(const tstMinute &st)
{
	tBits a{};
	for (int i = 0; i < 4; i++)
		a[i] = (st.nLowBits >> i) & 1;
	a[17] = st.bSummer;
	a[18] = st.bWinter;
	a[19] = st.bLeapAnnounce;
	a[20] = 1; // start of encoded time
	a[28] = PutBcd(a, 21, 7, st.nMinute) & 1;
	a[35] = PutBcd(a, 29, 6, st.nHour) & 1;
	int nDate = PutBcd(a, 36, 6, st.nDay) + PutBcd(a, 42, 3, DayOfWeek(st)) + PutBcd(a, 45, 5, st.nMonth) +
		    PutBcd(a, 50, 8, st.nYear % 100);
	a[58] = nDate & 1;
	return a;
}

int64_t ZoneSeconds(const tstMinute &st)
{
	struct tm stTm = {};
	stTm.tm_year = st.nYear - 1900;
	stTm.tm_mon = st.nMonth - 1;
	stTm.tm_mday = st.nDay;
	stTm.tm_hour = st.nHour;
	stTm.tm_min = st.nMinute;
	return (int64_t)timegm(&stTm);
}

tstMinute AddMinutes(const tstMinute &st, int n)
{
	time_t t = (time_t)(ZoneSeconds(st) + 60LL * n);
	struct tm stTm;
	gmtime_r(&t, &stTm);
	tstMinute stNew = st;
	stNew.nYear = stTm.tm_year + 1900;
	stNew.nMonth = stTm.tm_mon + 1;
	stNew.nDay = stTm.tm_mday;
	stNew.nHour = stTm.tm_hour;
	stNew.nMinute = stTm.tm_min;
	return stNew;
}

void AdvanceTo(int64_t llSysNs)
{
	long long llNow = emu_clock_now_ns();
	if (llSysNs > llNow)
		emu_clock_advance_ns(llSysNs - llNow);
}

void SendMinute(int64_t llSecond0, const tBits &aBits, const tstSendOpts &stOpts)
{
	const int64_t llBase = llSecond0 * 1000000000LL + stOpts.nPhaseUs * 1000LL;
	for (int nSec = stOpts.nFromSecond; nSec < kBits; nSec++) {
		if (stOpts.setMissing.count(nSec))
			continue;
		int nLenMs = stOpts.aLenMs[nSec] ? stOpts.aLenMs[nSec] : (aBits[nSec] ? 200 : 100);
		int64_t llStart = llBase + nSec * 1000000000LL;
		AdvanceTo(llStart);
		emu_gpio_set_input(kReceiverLine, 0);
		AdvanceTo(llStart + nLenMs * 1000000LL);
		emu_gpio_set_input(kReceiverLine, 1);
	}
	AdvanceTo(llBase + 60 * 1000000000LL - 1000000LL);
}

} // namespace dcf77
