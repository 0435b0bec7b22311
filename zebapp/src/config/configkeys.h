/*
 * The sections and keys of /etc/zeb.conf: one table with each key's type,
 * default, bounds, record field and shared-buffer field. The rows of a group
 * stand in the order in which its save stores them (which fixes where keys
 * new to the file are placed).
 */
#ifndef CONFIGKEYS_H
#define CONFIGKEYS_H

#include <cstddef>
#include <cstdint>

/* Configuration groups, in the order in which FillConfigData fills them. */
enum teConfigGroup : unsigned char {
  CFG_GROUP_TIME,
  CFG_GROUP_DCF,
  CFG_GROUP_TZSRV,
  CFG_GROUP_GEN,
  CFG_GROUP_MAIL,
  CFG_GROUP_SNMP,
  CFG_GROUP_NTP,
  CFG_GROUP_NW,
  CFG_GROUP_NWSERVICES,
  CFG_GROUP_COUNT
};

/* How a key is read from and written to the file. */
enum teKeyType : unsigned char {
  KEY_BYTE,  /* "%u" */
  KEY_WORD,  /* "%u" */
  KEY_SWORD, /* signed 16-bit, written as its unsigned form "%u", held in 32 bits */
  KEY_LONG,  /* "%lu" */
  KEY_SLONG, /* signed 32-bit, written as its unsigned form "%lu" */
  KEY_TEXT,  /* verbatim, cut to the field width minus one */
  KEY_MASK   /* alarm mask "%x %x %x %x %x %x %x %x" */
};

/* Access to the key's shared-buffer field. */
enum teShmKind : unsigned char {
  SHM_BYTE,
  SHM_WORD,
  SHM_LONG,
  SHM_TEXT,
  SHM_MASK,
  SHM_LEAPTEXT /* seconds since 1970 shown as UTC date-and-time text */
};

/* Replacement rules applied to a value read from the file. */
enum teKeyRule : unsigned char {
  RULE_NONE,
  RULE_EMPTY_IS_DEFAULT,  /* an empty text reads as the default */
  RULE_VALUE_IS_DEFAULT,  /* the value lRuleArg reads as the default */
  RULE_ABOVE_IS_DEFAULT,  /* values above lRuleArg read as the default */
  RULE_ABOVE_IS_LIMIT,    /* values above lRuleArg read as lRuleArg */
  RULE_OUTSIDE_IS_DEFAULT /* values outside -lRuleArg .. +lRuleArg read as the default */
};

/* A field of a group record: offset and size (checked against the type). */
struct tstRecField {
  size_t nOfs;
  size_t nSize;
};

struct tstConfigKey {
  teConfigGroup eGroup;
  const char *pszSection;
  const char *pszKey;
  teKeyType eType;
  int nWidth;             /* text field width; 0 for other types */
  long lDefault;          /* numbers: value when absent */
  const char *pszDefault; /* texts: value when absent (null: the getter decides) */
  teKeyRule eRule;
  long lRuleArg;
  tstRecField stRec; /* field in the group's record */
  int nShmOfs;      /* OFS_* field */
  teShmKind eShmFill; /* access when filling the buffer */
  teShmKind eShmSave; /* access when saving from the buffer */
};

/* The change fields of a page in the shared buffer: the front end's command
 * (1 apply, 2 discard), the completion byte and the up-time of the last
 * apply. */
struct tstChangeFields {
  int nChangedOfs;
  int nUpdateOfs;
  int nUpdTimeOfs;
};

/* A group and its change fields (the one place that holds them). */
struct tstConfigGroupInfo {
  teConfigGroup eGroup;
  const char *pszName;
  tstChangeFields stFields;
  bool bFillWritesUpdTime;
};

extern const tstConfigKey astConfigKeys[];
extern const int nConfigKeyCount;
extern const tstConfigGroupInfo astConfigGroups[CFG_GROUP_COUNT];

/* Mail defaults (build settings). */
extern const char *const pszDefaultMailDomain;
extern const char *const pszDefaultMailReply;
/* Host name used by the mail record when none is configured. */
extern const char *const pszDefaultMailHost;

/* The row of a key, or null. */
const tstConfigKey *FindConfigKey(const char *pszSection, const char *pszKey);

/* The key's record field as an unsigned 32-bit value (signed fields in two's
 * complement), and the value into the field with the field's width. */
uint32_t RecordNumber(const tstConfigKey &stKey, const void *pvRecord);
void SetRecordNumber(const tstConfigKey &stKey, void *pvRecord, uint32_t lValue);

#endif
