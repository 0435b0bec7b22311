/* The season table entries the output tests use, written out field by
 * field: the European rule (last Sunday of March 02:00 standard time to last
 * Sunday of October 03:00 summer time, UTC+1, one hour of summer time). */
#ifndef TESTS_OUTPUTS_SEASON_ENTRIES_H
#define TESTS_OUTPUTS_SEASON_ENTRIES_H

#include "season.h"

inline tstSeasonEntry EuropeEntry() {
  tstSeasonEntry st{};
  st.byType = SNTBLTYP_SDATE;
  st.byStartMonth = 3;
  st.byStartWeek = -1;
  st.byStartWeekday = 0;
  st.lStart = 120;
  st.lSummerDelta = 60;
  st.byEndMonth = 10;
  st.byEndWeek = -1;
  st.byEndWeekday = 0;
  st.lEnd = 180;
  st.lStdOffset = 60;
  return st;
}

#endif
