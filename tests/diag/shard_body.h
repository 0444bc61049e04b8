/* Memoised guest functions for the data-shard tests (shard_body.c). */
#pragma once

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void shard_func_80012340(CPUState* cpu);
void shard_func_80012400(CPUState* cpu);
void shard_func_80012500(CPUState* cpu);

#ifdef __cplusplus
}
#endif
