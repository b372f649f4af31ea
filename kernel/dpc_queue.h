// The queue of deferred procedure calls and the list of interrupt records that the
// frame pump delivers on the main thread. Pure.
#pragma once

#include <cstdint>

constexpr int DPC_QUEUE_CAPACITY = 16;
constexpr int INTERRUPT_RECORD_CAPACITY = 4;

struct DpcQueueEntry {
  uint32_t dpc;
  uint32_t argument1;
  uint32_t argument2;
};

struct DpcQueue {
  DpcQueueEntry entries[DPC_QUEUE_CAPACITY];
  int32_t count;
};

enum DpcInsertResult : int32_t {
  DPC_INSERTED = 1,
  DPC_ALREADY_QUEUED = 0,
  DPC_QUEUE_FULL = -1,
};

// A DPC already waiting is not queued twice; a full queue refuses instead of dropping.
DpcInsertResult DpcQueueInsert(DpcQueue* queue, uint32_t dpc, uint32_t argument1, uint32_t argument2);
// Removes the oldest entry; false when the queue is empty.
bool DpcQueuePop(DpcQueue* queue, DpcQueueEntry* out);

struct InterruptRecord {
  uint32_t interrupt;
  uint32_t service_routine;
  uint32_t service_context;
};

struct InterruptRecordList {
  InterruptRecord records[INTERRUPT_RECORD_CAPACITY];
  int32_t count;
};

// Appends while there is room; a record beyond the capacity is dropped (false).
bool InterruptRecordAdd(InterruptRecordList* list, uint32_t interrupt, uint32_t routine, uint32_t context);

// The kernel's own queue and records, filled by the DPC and interrupt bridges.
extern DpcQueue g_dpc_queue;
extern InterruptRecordList g_interrupt_records;
