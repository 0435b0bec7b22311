// Shared set-up of the binding tests: the offset file written by the product
// code, the shared segment, the real MIB modules bound in web mode, and a
// capture of the net-snmp log.
#ifndef MIBTEST_ENV_H
#define MIBTEST_ENV_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <map>
#include <string>
#include <vector>

#include "configdata.h"
#include "mibbind.h"

struct tstGoldenField {
  std::string sName;
  int nOffset;
  int nSlot; /* distance to the next field with a larger offset */
};

/* The golden layout, read independently of the product's table. */
const std::vector<tstGoldenField> &GoldenFields();
const tstGoldenField *GoldenByName(const std::string &sName);
const tstGoldenField *GoldenByOffset(int nOffset); /* the field with a slot at that offset */

/* The net-snmp log lines captured since the last call. */
std::string TakeLog();
/* What get_var_info printed since the last call. */
std::string TakeWebErrors();

CConfigData &Owner();
struct tree *MibHead();

#endif
