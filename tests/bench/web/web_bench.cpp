// Backend-only cost of a status page: one whole request (template read and
// parse, controls reading the shared buffer, translation from the language
// files) without lighttpd and FastCGI, and the template parse alone. Uses the
// fixed IPC keys and paths: run it inside a twin sandbox:
//   sim/sandbox/run-in-sandbox --build build -- build/tests/bench/web/web_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "configdata.h"
#include "controls.h"
#include "dataofs.h"
#include "mibbind.h"
#include "request.h"
#include "tmpl.h"
#include "weblog.h"

namespace {

// The test page. Each {[Key]} token has a matching key in the Language0.res written by Setup, and
// the TMPL_VAR tags name nodes and controls. The alarm list's langfiledir points to /tmp/webbench,
// where Setup writes its alarm text.
const char *STATUS_PAGE =
    "<html><head><title>{[Status]}</title><!-- {header} --></head><body>\n"
    "<!-- {usermessages} --><h1>{[Status]}</h1><table>\n"
    "<tr><td>{[Product]}</td><td><TMPL_VAR nodename=\"kiroCommonProductName\"></td></tr>\n"
    "<tr><td>{[Firmware]}</td><td><TMPL_VAR nodename=\"kiroCommonFirmwareVersion\"></td></tr>\n"
    "<tr><td>{[Time]}</td><td><TMPL_VAR control=\"unixTs\" letItRun=\"true\" showDate=\"true\"></td></tr>\n"
    "<tr><td>{[Uptime]}</td><td><TMPL_VAR control=\"sysUpTime\"></td></tr>\n"
    "<tr><td>{[State]}</td><td><TMPL_VAR nodename=\"kiroCommonAlarmState\" control=\"sysStatus\" "
    "alarmMask=\"kiroCommonAlarmRelayMask\"></td></tr>\n"
    "<tr><td>{[Alarms]}</td><td><TMPL_VAR nodename=\"kiroCommonAlarmState\" control=\"activeAlarmsList\" "
    "alarmMask=\"kiroCommonAlarmRelayMask\" langfiledir=\"/tmp/webbench\"></td></tr>\n"
    "<tr><td>{[Stratum]}</td><td><TMPL_VAR nodename=\"zebStratum\"></td></tr>\n"
    "<tr><td>{[NtpSource]}</td><td><TMPL_VAR nodename=\"zebNtpSource\"></td></tr>\n"
    "<tr><td>{[NtpOffset]}</td><td><TMPL_VAR nodename=\"zebNtpOffset\"></td></tr>\n"
    "<tr><td>{[NtpJitter]}</td><td><TMPL_VAR nodename=\"zebNtpJitter\"></td></tr>\n"
    "<tr><td>{[Reach]}</td><td><TMPL_VAR nodename=\"zebNtpReach\" control=\"sourceQuality\"></td></tr>\n"
    "<tr><td>{[Drift]}</td><td><TMPL_VAR nodename=\"zebLastDrift\" control=\"lastCorrDrift\" "
    "freqNode=\"zebNtpFrequency\"></td></tr>\n"
    "<tr><td>{[DcfStratum]}</td><td><TMPL_VAR nodename=\"zebDcfStratum\"></td></tr>\n"
    "<tr><td>{[Ip]}</td><td><TMPL_VAR nodename=\"kiroCommonNwInfoIp\"></td></tr>\n"
    "<tr><td>{[Gateway]}</td><td><TMPL_VAR nodename=\"kiroCommonNwInfoGateway\"></td></tr>\n"
    "<tr><td>{[Hostname]}</td><td><TMPL_VAR nodename=\"kiroCommonNwInfoHostname\"></td></tr>\n"
    "</table></body></html>\n";

// Null until Setup succeeds; BM_StatusPageRequest dereferences it only after Setup returns true.
tstBackend *pstBackend = nullptr;

// The body runs once. bDone is set before any work, so a failed setup is not retried and later
// calls return the cached bOk. The offset file, the owner buffer, the page, the language files and
// the log path all exist before init_backend is called. oOwner is static, so the buffer stays
// attached for the whole process.
bool Setup() {
  static bool bDone = false, bOk = false;
  if (bDone)
    return bOk;
  bDone = true;
  static CConfigData oOwner;
  // A nonzero result from PrintDataOffsetTo counts as failure, just as a failed create does.
  if (PrintDataOffsetTo(MIBBIND_OFFSET_FILE) != 0 || !oOwner.CreateConfigDataBuffer(true)) {
    std::fprintf(stderr, "no shared buffer: run inside a twin sandbox\n");
    return false;
  }
  // Each parent folder is made before its child; the results are not checked, so folders left from
  // an earlier run do no harm.
  mkdir("/zebapp", 0755);
  mkdir("/zebapp/www", 0755);
  mkdir("/zebapp/www/lang", 0755);
  mkdir("/tmp/webbench", 0755);
  std::ofstream("/zebapp/www/status_bench.html") << STATUS_PAGE;
  // Besides one entry for every {[...]} token on the page, the file holds the words the controls
  // may use, such as OK, Alarm and the day, hour and minute units.
  std::ofstream("/zebapp/www/lang/Language0.res")
      << "[LANG]\nStatus=Status\nProduct=Product\nFirmware=Firmware\nTime=Time\nUptime=Up time\nState=State\n"
         "Alarms=Alarms\nStratum=Stratum\nNtpSource=NTP source\nNtpOffset=Offset\nNtpJitter=Jitter\nReach=Reach\n"
         "Drift=Drift\nDcfStratum=DCF stratum\nIp=IP\nGateway=Gateway\nHostname=Host name\nOK=OK\nAlarm=Alarm\n"
         "NoActiveAlarms=No active alarms\nDay=day\nDays=days\nHour=hour\nHours=hours\nMinute=minute\nMinutes=minutes\n";
  // The text for alarm bit 0, in the folder named by the page's langfiledir.
  std::ofstream("/tmp/webbench/Language0.res") << "[ALARMTEXT]\nBit0=Receiver\n";
  SetWebLogPath("/tmp/webbench/web.log");
  pstBackend = init_backend();
  bOk = pstBackend != nullptr;
  return bOk;
}

void BM_StatusPageRequest(benchmark::State &oState) {
  if (!Setup()) {
    oState.SkipWithError("no sandbox");
    return;
  }
  // A GET for the bench page with an empty cookie; the same input is used for every request.
  tstHttpInput stIn;
  stIn.pszMethod = "GET";
  stIn.pszScriptFilename = "/zebapp/www/status_bench.html";
  stIn.pszRequestUri = "/status_bench.html";
  stIn.pszHost = "zeb";
  stIn.pszCookie = "";
  tstHttpOutput stOut;
  size_t nBytes = 0;
  // stOut is reused across iterations; nBytes keeps the last body's size.
  for (auto _ : oState) {
    handle_request(*pstBackend, stIn, stOut);
    nBytes = stOut.sBody.size();
    benchmark::DoNotOptimize(stOut.sBody.data());
  }
  // Only the last response's header is checked, after timing ends.
  if (stOut.sHead.find("text/html") == std::string::npos)
    oState.SkipWithError("page not rendered");
  // On Linux ru_maxrss is in kilobytes and is the peak of the whole process, setup included.
  struct rusage stUsage {};
  getrusage(RUSAGE_SELF, &stUsage);
  oState.counters["page_bytes"] = static_cast<double>(nBytes);
  oState.counters["max_rss_kib"] = static_cast<double>(stUsage.ru_maxrss);
}
BENCHMARK(BM_StatusPageRequest)->Unit(benchmark::kMicrosecond);

// Tag ignores every variable and Text appends each literal run to the std::string passed as the
// user pointer, so the parse-only benchmark leaves out controls, the shared buffer and
// translation.
int Tag(void *, const tstTmplVar *) { return 0; }
int Text(void *p, const char *pText, size_t n) {
  static_cast<std::string *>(p)->append(pText, n);
  return 0;
}

void BM_TemplateParseOnly(benchmark::State &oState) {
  std::string sPage = STATUS_PAGE;
  for (auto _ : oState) {
    std::string sOut, sDiag;
    // Diagnostics go to sDiag; the return value is not checked.
    TmplRenderText("status.html", sPage.data(), sPage.size(), &sDiag, Tag, Text, &sOut);
    benchmark::DoNotOptimize(sOut.data());
  }
}
BENCHMARK(BM_TemplateParseOnly)->Unit(benchmark::kMicrosecond);

} // namespace
