// Preloaded under fenlimar by the benchmark to take the cost of durable outputs
// out of one configuration: fsync, fdatasync, syncfs and sync return at once,
// successfully, and so does sync_file_range, with which a run starts the
// list's write-back while it writes (so that its finish has little left to
// wait for). The difference to the same run without it is what making the
// outputs durable costs. Nothing else is touched.
#include <fcntl.h>
#include <unistd.h>

extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
void sync() {}
int sync_file_range(int, off64_t, off64_t, unsigned int) { return 0; }
}
