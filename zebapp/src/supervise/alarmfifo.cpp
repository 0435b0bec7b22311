/*
 * Keeps alarm events in singly linked FIFO queues with head and tail pointers, one queue for mail
 * and one for traps. Every access takes the busy flag as a spin lock, sleeping 1 µs between tries;
 * nodes are allocated and messages freed outside the lock, so it is held only while pointers
 * change. Writers hand ownership of a message to the queue and ReadAlarmMSG hands it back to the
 * caller.
 */
#include "supervise/alarmfifo.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "langtable.h"

tAlarmMSGFifo stAlarmInfoMail{nullptr, nullptr, ATOMIC_FLAG_INIT};
tAlarmMSGFifo stAlarmInfoTrap{nullptr, nullptr, ATOMIC_FLAG_INIT};

namespace {
void TakeFifo(tAlarmMSGFifo *pstFifo) {
  while (pstFifo->byBusy.test_and_set(std::memory_order_acquire))
    usleep(1);
}

void GiveFifo(tAlarmMSGFifo *pstFifo) { pstFifo->byBusy.clear(std::memory_order_release); }
} // namespace

void InitMsgFifo(tAlarmMSGFifo *pstFifo) {
  pstFifo->pstHead = nullptr;
  pstFifo->pstTail = nullptr;
  pstFifo->byBusy.clear();
}

void WriteAlarmMSG(tAlarmMSGFifo *pstFifo, tAlarmMSG *pstMsg) {
  // Allocated before the lock is taken; on failure the message is freed, since the queue already
  // owns it.
  auto *pstNode = new (std::nothrow) tAlarmMSGNode{pstMsg, nullptr};
  if (pstNode == nullptr) { // out of memory: the event is lost, nothing else
    delete pstMsg;
    return;
  }
  TakeFifo(pstFifo);
  if (pstFifo->pstTail != nullptr)
    pstFifo->pstTail->pstNext = pstNode;
  else
    pstFifo->pstHead = pstNode;
  pstFifo->pstTail = pstNode;
  GiveFifo(pstFifo);
}

tAlarmMSG *ReadAlarmMSG(tAlarmMSGFifo *pstFifo) {
  TakeFifo(pstFifo);
  tAlarmMSGNode *pstNode = pstFifo->pstHead;
  if (pstNode != nullptr) {
    pstFifo->pstHead = pstNode->pstNext;
    // Removing the last node also clears the tail, so the next write sets the head.
    if (pstFifo->pstHead == nullptr)
      pstFifo->pstTail = nullptr;
  }
  GiveFifo(pstFifo);
  if (pstNode == nullptr)
    return nullptr;
  tAlarmMSG *pstMsg = pstNode->pstMsg;
  delete pstNode;
  return pstMsg;
}

bool CheckAlarmMSG(tAlarmMSGFifo *pstFifo) {
  TakeFifo(pstFifo);
  bool bAny = pstFifo->pstHead != nullptr;
  GiveFifo(pstFifo);
  return bAny;
}

int GetAlarmMsgNbr(tAlarmMSGFifo *pstFifo) {
  TakeFifo(pstFifo);
  int nCount = 0;
  for (tAlarmMSGNode *pst = pstFifo->pstHead; pst != nullptr; pst = pst->pstNext)
    ++nCount;
  GiveFifo(pstFifo);
  // Returns the count minus one: 0 for an empty queue and for one message, 2 for three.
  return nCount > 0 ? nCount - 1 : 0;
}

void ClearAlarmMSG(tAlarmMSGFifo *pstFifo) {
  TakeFifo(pstFifo);
  // The whole list is detached under the lock and freed after it is released.
  tAlarmMSGNode *pstNode = pstFifo->pstHead;
  pstFifo->pstHead = nullptr;
  pstFifo->pstTail = nullptr;
  GiveFifo(pstFifo);
  while (pstNode != nullptr) {
    tAlarmMSGNode *pstNext = pstNode->pstNext;
    delete pstNode->pstMsg;
    delete pstNode;
    pstNode = pstNext;
  }
}

void FillAlarmMsg(tAlarmMSGFifo *pstFifo, unsigned char byNumber, bool bSet, const struct timeval &stTime) {
  auto *pstMsg = new (std::nothrow) tAlarmMSG{};
  if (pstMsg == nullptr)
    return;
  char szName[ALARM_NAME_LEN + 1];
  GetAlarmName(byNumber, szName);
  // tAlarmMSG{} is zeroed, and at most 63 bytes are copied, so the name stays terminated.
  std::strncpy(pstMsg->szName, szName, sizeof pstMsg->szName - 1);
  pstMsg->byNumber = byNumber;
  pstMsg->bSet = bSet;
  pstMsg->stTime = stTime;
  WriteAlarmMSG(pstFifo, pstMsg);
}
