/*
 * Holds deferred calls and interrupt records in two fixed arrays, each filled from the front with
 * count marking its end. Deferred calls leave oldest first, while interrupt records are only added
 * and read by index. The xbox_ functions copy entries out of the two globals and leave their
 * output arguments untouched when they return false.
 */
#include "kernel/dpc_queue.h"

#include "kernel/kernel.h"

DpcQueue g_dpc_queue;
InterruptRecordList g_interrupt_records;

// Duplicates are checked before room, so a DPC already waiting in a full queue reports
// DPC_ALREADY_QUEUED. The arguments it was first queued with stay.
DpcInsertResult DpcQueueInsert(DpcQueue* queue, uint32_t dpc, uint32_t argument1, uint32_t argument2) {
  for (int32_t i = 0; i < queue->count; ++i) {
    if (queue->entries[i].dpc == dpc) return DPC_ALREADY_QUEUED;
  }
  if (queue->count >= DPC_QUEUE_CAPACITY) return DPC_QUEUE_FULL;
  queue->entries[queue->count++] = DpcQueueEntry{dpc, argument1, argument2};
  return DPC_INSERTED;
}

bool DpcQueuePop(DpcQueue* queue, DpcQueueEntry* out) {
  if (queue->count <= 0) return false;
  *out = queue->entries[0];
  for (int32_t i = 1; i < queue->count; ++i) queue->entries[i - 1] = queue->entries[i];
  --queue->count;
  return true;
}

bool InterruptRecordAdd(InterruptRecordList* list, uint32_t interrupt, uint32_t routine, uint32_t context) {
  if (list->count >= INTERRUPT_RECORD_CAPACITY) return false;
  list->records[list->count++] = InterruptRecord{interrupt, routine, context};
  return true;
}

bool xbox_GetInterruptRecord(int32_t index, uint32_t* interrupt, uint32_t* routine, uint32_t* context) {
  if (index < 0 || index >= g_interrupt_records.count) return false;
  const InterruptRecord& record = g_interrupt_records.records[index];
  *interrupt = record.interrupt;
  *routine = record.service_routine;
  *context = record.service_context;
  return true;
}

bool xbox_PopQueuedDpc(uint32_t* dpc, uint32_t* argument1, uint32_t* argument2) {
  DpcQueueEntry entry;
  if (!DpcQueuePop(&g_dpc_queue, &entry)) return false;
  *dpc = entry.dpc;
  *argument1 = entry.argument1;
  *argument2 = entry.argument2;
  return true;
}
