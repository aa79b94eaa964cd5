/* Small stand-ins for an AI pack's ONNX Runtime library, for the loader tests. One source, built
   four times: FAKE_ORT_MODE 0 exports OrtGetApiBase with a table for every version up to 24,
   1 exports no OrtGetApiBase, 2 returns no API base, 3 knows no version 24. Mode 0 writes the
   file named by QELVO_FAKE_ORT_MARKER when it is loaded. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct {
  const void* (*get_api)(uint32_t version);
  const char* (*get_version_string)(void);
} FakeApiBase;

static const void* fake_table[4];

static const void* get_api(uint32_t version) {
#if FAKE_ORT_MODE == 3
  return version <= 20 ? fake_table : NULL;
#else
  return version <= 24 ? fake_table : NULL;
#endif
}

static const char* version_string(void) { return "0.0.0-test"; }

__attribute__((unused)) static const FakeApiBase fake_base = {get_api, version_string};

#if FAKE_ORT_MODE != 1
const FakeApiBase* OrtGetApiBase(void) {
#if FAKE_ORT_MODE == 2
  return NULL;
#else
  return &fake_base;
#endif
}
#else
const FakeApiBase* SomethingElse(void) { return &fake_base; }
#endif

#if FAKE_ORT_MODE == 0
__attribute__((constructor)) static void write_marker(void) {
  const char* marker = getenv("QELVO_FAKE_ORT_MARKER");
  if (marker != NULL && marker[0] != '\0') {
    FILE* f = fopen(marker, "w");
    if (f != NULL) fclose(f);
  }
}
#endif
