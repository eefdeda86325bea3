// Stand-ins for the dynamic loader in the fully static amazon_extract, which loads no shared object. ICU's
// platform layer calls the loader only for its plug-ins, which this program never enables; the link sends
// those calls here (--wrap), where every load is refused, instead of to glibc's static loader, which works
// only with the shared C library at hand at run time and whose link warning says so.

extern "C" {
void* __wrap_dlopen(const char* /*file*/, int /*mode*/);
void* __wrap_dlsym(void* /*handle*/, const char* /*name*/);
int __wrap_dlclose(void* /*handle*/);

void* __wrap_dlopen(const char* /*file*/, int /*mode*/) { return nullptr; }
void* __wrap_dlsym(void* /*handle*/, const char* /*name*/) { return nullptr; }
int __wrap_dlclose(void* /*handle*/) { return -1; }
}
