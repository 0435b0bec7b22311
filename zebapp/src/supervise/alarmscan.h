/*
 * The supervisor's alarm scan: every change of a bit of stAlarm becomes one
 * alarm-log line and one message in each of the mail and trap queues; the
 * relay keep-alive line follows the alarms selected by the relay mask.
 */
#ifndef ALARMSCAN_H
#define ALARMSCAN_H

#include <cstdint>

/* The alarm bits as last logged and reported (alarm k = bit k % 8 of byte
 * k / 8). */
extern unsigned char abyAlarmReported[8];
/* 1 while an alarm selected by the relay mask is active. */
extern unsigned char byAlarmState;

/* 1 when any alarm of the word is selected by the 8-byte mask, else 0. */
unsigned char CalcAlarmState(const unsigned char *pbyMask, uint64_t lAlarm);

/* The relay line is a keep-alive: state 0 inverts it, any other state
 * leaves it as it is. */
void SetAlarmOut(unsigned char byState);

/* Compares alarm n of the word with the reported bits; on a difference
 * records it, logs it and queues it for mail and traps. True on a change. */
bool ScanAlarmBit(int nAlarm, uint64_t lAlarm);

/* Start of the supervisor: nothing reported, relay state 0, queues empty. */
void ResetAlarmScan();

#endif
