// The order in which every group's save stores its keys, written down from
// the configuration document: a save into an empty file lists sections and
// keys exactly in that order (it fixes where keys new to a file are placed).
#include <string>
#include <vector>

#include "config_fixture.h"
#include "configfile.h"
#include "configkeys.h"
#include "configshm.h"

namespace {

// One expected save order: the group whose record is stored, and the "section/key" names that
// group's save must write, in the same form KeysInFileOrder produces from the saved text.
struct tstSaveOrderCase {
  teConfigGroup eGroup;
  const char *pszOrder; /* "section/key" in save order, lower case, blank-separated */
};

// The test requires exactly CFG_GROUP_COUNT rows, so each new group needs a row here. A group may
// write more than one section: the general group ends with alarm/relaymask, and the SNMP group
// goes on into trap keys.
const tstSaveOrderCase astSaveOrder[] = {
    {CFG_GROUP_TIME,
     "timesource/localtype timesource/sourceseason timesource/tosource timesource/fixstratum "
     "timesource/errorstratum timesource/tostratum timesource/sourceoffset timesource/leapmode "
     "timesource/leapdate timesource/synchonlyofs"},
    {CFG_GROUP_DCF,
     "dcf_out/dcf_outmode dcf_out/dcf_outseason dcf_out/dcf_outpulsetype dcf_out/dcf_outpulsetime "
     "dcf_out/dcf_outpulseperiod dcf_out/dcf_outcorrection"},
    {CFG_GROUP_TZSRV,
     "tz_srv/tzsrv_mode tz_srv/tzsrv_mc_ip tz_srv/tzsrv_mc_port tz_srv/tzsrv_poll tz_srv/tzsrv_ttl "
     "tz_srv/tzsrv_totable tz_srv/tzsrv_toentry tz_srv/tzsrv_entry01 tz_srv/tzsrv_entry02 "
     "tz_srv/tzsrv_entry03 tz_srv/tzsrv_entry04 tz_srv/tzsrv_entry05 tz_srv/tzsrv_entry06 "
     "tz_srv/tzsrv_entry07 tz_srv/tzsrv_entry08 tz_srv/tzsrv_entry09 tz_srv/tzsrv_entry10 "
     "tz_srv/tzsrv_entry11 tz_srv/tzsrv_entry12 tz_srv/tzsrv_entry13 tz_srv/tzsrv_entry14 "
     "tz_srv/tzsrv_entry15"},
    {CFG_GROUP_GEN, "general/language general/internalseason general/password alarm/relaymask"},
    {CFG_GROUP_MAIL,
     "mail/mode mail/mailmask mail/mailservername mail/mailserverport mail/dest_addr1 mail/dest_addr2 "
     "mail/reply_addr mail/from_addr mail/authmode mail/user mail/password"},
    {CFG_GROUP_SNMP,
     "snmp/snmpmode snmp/snmpmask snmp/location snmp/contact snmp/snmprocomm snmp/snmprwcomm "
     "snmp/userpw1 snmp/userpw2 snmp/userlevel1 snmp/userlevel2 snmp/userread1 snmp/userread2 "
     "snmp/userwrite1 snmp/userwrite2 snmp/viewin1_1 snmp/viewin1_2 snmp/viewin1_3 snmp/viewex1_1 "
     "snmp/viewex1_2 snmp/viewex1_3 snmp/viewin2_1 snmp/viewin2_2 snmp/viewin2_3 snmp/viewex2_1 "
     "snmp/viewex2_2 snmp/viewex2_3 trap/trapmode trap/trapmask trap/trapcomm trap/trapserver1 "
     "trap/trapport1 trap/trapver1 trap/trapserver2 trap/trapport2 trap/trapver2 trap/trapaliveto"},
    {CFG_GROUP_NTP,
     "timesource1/server timesource1/minpoll timesource1/maxpoll timesource1/mode timesource1/prefer "
     "timesource1/key timesource2/server timesource2/minpoll timesource2/maxpoll timesource2/mode "
     "timesource2/prefer timesource2/key timesource3/server timesource3/minpoll timesource3/maxpoll "
     "timesource3/mode timesource3/prefer timesource3/key timesource4/server timesource4/minpoll "
     "timesource4/maxpoll timesource4/mode timesource4/prefer timesource4/key broadcast1/server "
     "broadcast1/poll broadcast1/ttl broadcast1/key broadcast2/server broadcast2/poll broadcast2/ttl "
     "broadcast2/key ntp_auth/trustedkeys ntp_auth/requestkey ntp_auth/controlkey ntp_auth/autokeypw "
     "ntp_auth/accesscontrol"},
    {CFG_GROUP_NW,
     "network/hostname network/domain network/dhcp network/ipaddress_v4 network/subnet_v4 "
     "network/gateway_v4 network/dns_server_v4 network/dhcpv6 network/autoconf network/ipaddress1_v6 "
     "network/prefix1_v6 network/gateway1_v6 network/ipaddress2_v6 network/prefix2_v6 "
     "network/gateway2_v6 network/dns_server_v6 network/link"},
    {CFG_GROUP_NWSERVICES,
     "nw_services/ssh_mode nw_services/telnet_mode nw_services/ftp_mode nw_services/http_mode "
     "nw_services/http_port"},
};

// "section/key" of every key line of an INI text, in file order.
std::string KeysInFileOrder(const std::string &strText) {
  // strSection keeps the last header seen, so each key line is named after the section above it; a
  // key line before any header comes out as "/key".
  std::string strOut, strSection;
  size_t nPos = 0;
  while (nPos < strText.size()) {
    size_t nEnd = strText.find('\n', nPos);
    // A last line without '\n' is still read; nPos then lands past the end, which ends the loop.
    if (nEnd == std::string::npos) nEnd = strText.size();
    // Lines are taken as they are, with no trimming, so a '\r' or leading blank would become part
    // of the name and fail the comparison.
    const std::string strLine = strText.substr(nPos, nEnd - nPos);
    nPos = nEnd + 1;
    // Empty lines are skipped, so blank separator lines in the file do not change the result.
    if (strLine.empty()) continue;
    if (strLine.front() == '[') {
      // The text between '[' and the first ']' becomes the section name as written; if there is no
      // ']', find gives npos and the rest of the line is taken.
      strSection = strLine.substr(1, strLine.find(']') - 1);
      continue;
    }
    // Names are joined by single blanks with none at either end, matching the pszOrder strings
    // exactly.
    if (!strOut.empty()) strOut += ' ';
    // The key is everything before the first '='; a line without '=' is taken whole as the key.
    strOut += strSection + "/" + strLine.substr(0, strLine.find('='));
  }
  return strOut;
}

class ConfigSaveOrderTest : public ConfigTest {};

TEST_F(ConfigSaveOrderTest, EveryGroupSavesItsKeysInTheDocumentedOrder) {
  // The table length must equal CFG_GROUP_COUNT, so adding a group without adding its expected
  // order fails here before any group is checked.
  ASSERT_EQ(sizeof(astSaveOrder) / sizeof(astSaveOrder[0]), static_cast<size_t>(CFG_GROUP_COUNT));
  for (const tstSaveOrderCase &stCase : astSaveOrder) {
    // Each group starts from an empty file, so the written text holds only that group's keys, and
    // the record read next holds the values the getters give with no keys present.
    Load("");
    tuConfigRecord uRecord;
    GetGroupRecord(stCase.eGroup, &uRecord);
    // The group name is added to the failure message because a failure inside the loop does not
    // otherwise show which row failed.
    ASSERT_TRUE(StoreGroupRecord(stCase.eGroup, &uRecord)) << astConfigGroups[stCase.eGroup].pszName;
    // The record is written to the file before FileText() is read, so the comparison sees the
    // saved text.
    ASSERT_TRUE(WriteConfigFile());
    // This is a whole-string comparison, so a moved, missing or extra key fails it, and so does a
    // different section name.
    EXPECT_EQ(KeysInFileOrder(FileText()), stCase.pszOrder) << astConfigGroups[stCase.eGroup].pszName;
  }
}

}  // namespace
