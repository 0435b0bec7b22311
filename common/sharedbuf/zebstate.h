/*
 * The daemon state word lZEBState (published as OFS_ZEB_STATE) and the change
 * word lConfigChanged (inside zebapp only), with their bits. Several threads
 * change these words, so every bit change is one atomic read-modify-write.
 */
#ifndef ZEBSTATE_H
#define ZEBSTATE_H

#include <atomic>
#include <cstdint>

using tAtomicWord = std::atomic<uint32_t>;

/* lZEBState */
inline constexpr uint32_t ZEB_STATE_READY = 0x00000001;       /* start-up of the configuration thread done */
inline constexpr uint32_t ZEB_STATE_TIME_VALID = 0x00000004;  /* system time valid (with ZEB_STATE_TIME_SET) */
inline constexpr uint32_t ZEB_STATE_LOCAL_SRC = 0x00000010;   /* local time source in use */
inline constexpr uint32_t ZEB_STATE_TIME_SET = 0x00000100;    /* time set; DCF77 output sends */
inline constexpr uint32_t ZEB_STATE_SYNC = 0x00000200;        /* synchronised */
inline constexpr uint32_t ZEB_STATE_NTP_BACKUP = 0x00000800;  /* NTP backup active */
inline constexpr uint32_t ZEB_STATE_LEAP_WARN = 0x00001000;   /* leap second warning */
inline constexpr uint32_t ZEB_STATE_STOP = 0x02000000;        /* stop requested */

/* State bits whose changes the SNMP subagent reports as status notifications;
 * also the last line of the offset file. */
inline constexpr uint32_t ZEB_STATE_NOTIFICATION_MASK = ZEB_STATE_READY | ZEB_STATE_TIME_VALID | ZEB_STATE_TIME_SET |
                                                        ZEB_STATE_SYNC | ZEB_STATE_NTP_BACKUP | ZEB_STATE_LEAP_WARN;
static_assert(ZEB_STATE_NOTIFICATION_MASK == 6917);

/* lConfigChanged */
inline constexpr uint32_t CFG_CHANGED_DCF = 0x00000002;        /* DCF77 output thread */
inline constexpr uint32_t CFG_CHANGED_NTP = 0x00000008;        /* time thread: rewrite the ntpd configuration */
inline constexpr uint32_t CFG_CHANGED_MAIL = 0x00000010;       /* mail thread */
inline constexpr uint32_t CFG_CHANGED_SNMP = 0x00000020;       /* SNMP thread */
inline constexpr uint32_t CFG_CHANGED_GEN = 0x00000080;        /* supervisor: relay mask */
inline constexpr uint32_t CFG_CHANGED_TIME = 0x00000800;       /* time thread */
inline constexpr uint32_t CFG_CHANGED_TZSRV = 0x00001000;      /* time-zone server thread */
inline constexpr uint32_t CFG_CHANGED_UPDATE_FTP = 0x00004000; /* main: software update from FTP */
inline constexpr uint32_t CFG_CHANGED_UPDATE_USB = 0x00008000; /* main: software update from USB */
inline constexpr uint32_t CFG_CHANGED_MANTIME = 0x00010000;    /* time thread: manual time */
inline constexpr uint32_t CFG_CHANGED_SEASON = 0x00040000;     /* configuration thread: new maker season table */
/* A restore from backup or from the factory configuration. */
inline constexpr uint32_t CFG_CHANGED_RESTORE = CFG_CHANGED_DCF | CFG_CHANGED_NTP | CFG_CHANGED_MAIL |
                                                CFG_CHANGED_SNMP | CFG_CHANGED_GEN | CFG_CHANGED_TIME;
static_assert(CFG_CHANGED_RESTORE == 0x8BA);

/* Atomic bit operations; each returns the word as it was before. */
inline uint32_t SetStateBits(tAtomicWord &lWord, uint32_t lMask) { return lWord.fetch_or(lMask); }
inline uint32_t ClearStateBits(tAtomicWord &lWord, uint32_t lMask) { return lWord.fetch_and(~lMask); }
inline bool TestStateBits(const tAtomicWord &lWord, uint32_t lMask) { return (lWord.load() & lMask) != 0; }

/* The two words of zebapp (other programs leave them alone). */
extern tAtomicWord lZEBState;
extern tAtomicWord lConfigChanged;

#endif
