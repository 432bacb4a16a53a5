// Preloaded under fenlimar by the benchmark to take the finish's fsync calls
// out of one configuration: fsync, fdatasync, syncfs and sync return at once,
// successfully. The difference to the same run without it is what making the
// outputs durable costs. Nothing else is touched.
#include <unistd.h>

extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
void sync() {}
}
