#include "dcf77_signal.h"

#include "emu_api.h"

namespace dcf77 {

namespace {

bool IsLeap(int64_t llYear) { return (llYear % 4 == 0 && llYear % 100 != 0) || llYear % 400 == 0; }

int MonthDays(int64_t llYear, int nMonth)
{
	static const int anDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return nMonth == 2 && IsLeap(llYear) ? 29 : anDays[nMonth - 1];
}

} // namespace

// Counted year by year and month by month: plain, and independent of the
// calendar arithmetic of the code under test. Years from 1970 on.
int64_t DaysFromCivil(int64_t llYear, int nMonth, int nDay)
{
	int64_t llDays = 0;
	for (int64_t ll = 1970; ll < llYear; ll++)
		llDays += IsLeap(ll) ? 366 : 365;
	for (int n = 1; n < nMonth; n++)
		llDays += MonthDays(llYear, n);
	return llDays + nDay - 1;
}

namespace {

// The date of a day count of DaysFromCivil.
void CivilFromDays(int64_t llDays, int *pnYear, int *pnMonth, int *pnDay)
{
	int nYear = 1970, nMonth = 1;
	while (llDays >= (IsLeap(nYear) ? 366 : 365))
		llDays -= IsLeap(nYear++) ? 366 : 365;
	while (llDays >= MonthDays(nYear, nMonth))
		llDays -= MonthDays(nYear, nMonth++);
	*pnYear = nYear;
	*pnMonth = nMonth;
	*pnDay = (int)llDays + 1;
}

int DayOfWeek(const tstMinute &st) // 1 = Monday ... 7 = Sunday
{
	// 1970-01-01 was a Thursday
	const int64_t llDays = DaysFromCivil(st.nYear, st.nMonth, st.nDay);
	return (int)(((llDays + 3) % 7 + 7) % 7) + 1;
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
	return DaysFromCivil(st.nYear, st.nMonth, st.nDay) * 86400 + st.nHour * 3600 + st.nMinute * 60;
}

tstMinute AddMinutes(const tstMinute &st, int n)
{
	const int64_t llMinutes = ZoneSeconds(st) / 60 + n;
	const int64_t llDays = llMinutes / 1440;
	const int64_t llMinuteOfDay = llMinutes % 1440;
	tstMinute stNew = st;
	CivilFromDays(llDays, &stNew.nYear, &stNew.nMonth, &stNew.nDay);
	stNew.nHour = (int)(llMinuteOfDay / 60);
	stNew.nMinute = (int)(llMinuteOfDay % 60);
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
