/* The AppImage runtime of the VantorellPC Launcher (AppImage type 2).
 *
 * An AppImage is this program followed directly by a squashfs image (zstd) of the AppDir. The
 * program never mounts anything, so it needs no FUSE: at the first start of an image it extracts
 * the AppDir into $XDG_CACHE_HOME/vantorell-appimage/KEY (KEY: a 64-bit hash of the image and its
 * size), later starts find it there. An extraction is made in a temporary folder beside it and
 * renamed into place only when complete, so a cut one is never used and two first starts at once
 * are safe (the second rename loses and that start uses the winner's tree). The current and the
 * previous extraction are kept, older ones are removed.
 *
 * It then replaces itself with $APPDIR/AppRun, its arguments unchanged, with APPIMAGE (this
 * file's absolute, resolved path), APPDIR, ARGV0 and OWD set; the exit code is AppRun's.
 *
 * Options, as the first argument: --appimage-extract [PATTERN] (into ./squashfs-root),
 * --appimage-offset, --appimage-version, --appimage-help, and --appimage-extract-and-run (what
 * this runtime always does). A damaged or cut image ends with one line on standard error and
 * exit code 127.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <squashfuse/squashfuse.h>

#define kRuntimeVersion "vantorell-appimage-runtime 1"
#define kCacheName "vantorell-appimage"
#define kExitFailed 127
/* Bounds on what one extraction may write, whatever a damaged image claims. */
#define kMaxEntries 200000
#define kMaxBytes (8ull << 30)

/* Sections that AppImage tools read and fill: update information and a signature. */
__attribute__((section(".upd_info"), used)) const char upd_info[1024] = {0};
__attribute__((section(".sha256_sig"), used)) const char sha256_sig[1024] = {0};

/* The squashfs images this runtime reads are always zstd; the library's other decompressors are
 * not linked in (LZO is GPL), and these stand-ins make an image of another kind fail cleanly. */
int LZ4_decompress_safe(const char *s, char *d, int n, int m) { (void)s, (void)d, (void)n, (void)m; return -1; }
int lzo1x_decompress_safe(const unsigned char *s, unsigned long n, unsigned char *d, unsigned long *m, void *w)
{ (void)s, (void)n, (void)d, (void)m, (void)w; return -1; }
int uncompress(unsigned char *d, unsigned long *m, const unsigned char *s, unsigned long n)
{ (void)d, (void)m, (void)s, (void)n; return -3; }
int lzma_stream_buffer_decode(void *a, void *b, const void *c, const uint8_t *d, size_t *e, size_t f,
                              uint8_t *g, size_t *h, size_t i)
{ (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h, (void)i; return 9; }

static void fail(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  fputs("appimage: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(kExitFailed);
}

typedef struct {
  char path[PATH_MAX];  /* the AppImage, absolute and resolved */
  int fd;
  uint64_t size;        /* of the whole file */
  uint64_t offset;      /* where the squashfs image starts: the end of the ELF */
  sqfs fs;
} Image;

/* The end of the ELF: the larger of the section-header table's end and the last section's end. */
static uint64_t elf_end(int fd, uint64_t size)
{
  Elf64_Ehdr eh;
  if (pread(fd, &eh, sizeof eh, 0) != (ssize_t)sizeof eh || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr))
    fail("not a 64-bit ELF file");
  if (memcmp(eh.e_ident + 8, "AI\x02", 3) != 0)
    fail("not an AppImage of type 2 (no \"AI\" 2 at offset 8)");
  uint64_t end = eh.e_shoff + (uint64_t)eh.e_shnum * eh.e_shentsize;
  if (eh.e_shnum > 4096 || end > size)
    fail("the ELF section table is damaged");
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    if (pread(fd, &sh, sizeof sh, eh.e_shoff + (uint64_t)i * sizeof sh) != (ssize_t)sizeof sh)
      fail("cannot read the ELF section table");
    if (sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size > end)
      end = sh.sh_offset + sh.sh_size;
  }
  return end;
}

static void open_image(Image *image)
{
  if (!realpath("/proc/self/exe", image->path))
    fail("cannot find this program's file: %s", strerror(errno));
  image->fd = open(image->path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (image->fd < 0 || fstat(image->fd, &st) != 0)
    fail("cannot open %s: %s", image->path, strerror(errno));
  image->size = (uint64_t)st.st_size;
  image->offset = elf_end(image->fd, image->size);
}

/* The squashfs reader trusts the image's tables: a damaged one can make it read out of bounds.
 * That ends the program as any other damage does. */
static void damaged(int signal)
{
  static const char text[] = "appimage: the squashfs image is damaged\n";
  (void)signal;
  (void)!write(2, text, sizeof text - 1);
  _exit(kExitFailed);
}

/* Opens the squashfs image; a missing, cut or foreign one ends the program. */
static void open_squashfs(Image *image)
{
  struct sigaction action = {.sa_handler = damaged};
  sigaction(SIGSEGV, &action, NULL);
  sigaction(SIGBUS, &action, NULL);
  sigaction(SIGFPE, &action, NULL);
  unsigned char super[48];
  uint64_t bytes_used;
  if (image->offset >= image->size || pread(image->fd, super, sizeof super, (off_t)image->offset) != sizeof super ||
      memcmp(super, "hsqs", 4) != 0)
    fail("%s holds no squashfs image after its runtime", image->path);
  memcpy(&bytes_used, super + 40, 8);  /* little-endian, as the machines this runs on */
  if (bytes_used > image->size - image->offset)
    fail("%s is cut: its image needs %llu bytes, the file has %llu", image->path,
         (unsigned long long)bytes_used, (unsigned long long)(image->size - image->offset));
  if (sqfs_init(&image->fs, image->fd, (size_t)image->offset) != SQFS_OK)
    fail("%s: the squashfs image is damaged or not supported", image->path);
  if (sqfs_compression(&image->fs) != ZSTD_COMPRESSION)
    fail("%s: the squashfs image is not compressed with zstd", image->path);
}

/* A 64-bit hash of the image's bytes and its size: the extraction's name. Not a defence against
 * anyone (the cache is the user's own), only a key that changes with the content. */
static uint64_t image_key(const Image *image)
{
  uint64_t len = image->fs.sb.bytes_used, page = (uint64_t)sysconf(_SC_PAGESIZE);
  uint64_t start = image->offset & ~(page - 1), skip = image->offset - start;
  const unsigned char *map = mmap(NULL, len + skip, PROT_READ, MAP_PRIVATE, image->fd, (off_t)start);
  if (map == MAP_FAILED)
    fail("cannot read %s: %s", image->path, strerror(errno));
  const unsigned char *p = map + skip;
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t lane[4] = {len, k, ~len, k ^ 0xC2B2AE3D27D4EB4Full}, word;
  uint64_t i = 0;
  for (; i + 32 <= len; i += 32)
    for (int j = 0; j < 4; ++j) {
      memcpy(&word, p + i + 8 * j, 8);
      lane[j] = ((lane[j] ^ word) * k);
      lane[j] ^= lane[j] >> 29;
    }
  uint64_t h = lane[0] ^ (lane[1] << 1 | lane[1] >> 63) ^ (lane[2] << 7 | lane[2] >> 57) ^
               (lane[3] << 13 | lane[3] >> 51);
  for (; i < len; ++i)
    h = (h ^ p[i]) * 0x100000001B3ull;
  h ^= h >> 31, h *= k, h ^= h >> 29;
  munmap((void *)map, len + skip);
  return h;
}

/* --- Extraction ---------------------------------------------------------------------------- */

/* A relative path from the image is used only when every part is a plain name. */
static int safe_path(const char *path)
{
  if (!*path || *path == '/')
    return 0;
  for (const char *part = path; part; ) {
    const char *slash = strchr(part, '/');
    size_t len = slash ? (size_t)(slash - part) : strlen(part);
    if (len == 0 || (len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.'))
      return 0;
    part = slash ? slash + 1 : NULL;
  }
  return 1;
}

/* Makes the folder PATH below ROOT (and its parents); an existing one must be a real folder, or
 * with FOLLOW a link to one. */
static int make_dirs(int root, char *path, mode_t mode, int follow)
{
  for (char *p = path + 1;; ++p) {
    if (*p != '/' && *p != '\0')
      continue;
    char c = *p;
    *p = '\0';
    struct stat st;
    int ok = mkdirat(root, path, c ? 0755 : mode) == 0 ||
             (errno == EEXIST && fstatat(root, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(st.st_mode));
    *p = c;
    if (!ok || !c)
      return ok;
  }
}

static void write_file(Image *image, sqfs_inode *inode, int root, const char *path, uint64_t *budget)
{
  unlinkat(root, path, 0);
  int fd = openat(root, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    fail("cannot write %s: %s", path, strerror(errno));
  uint64_t size = inode->xtra.reg.file_size;
  if (size > *budget)
    fail("%s: the image is damaged (it claims more than %llu bytes)", image->path, kMaxBytes);
  *budget -= size;
  static char buffer[1 << 17];
  for (uint64_t done = 0; done < size;) {
    sqfs_off_t n = (sqfs_off_t)(size - done < sizeof buffer ? size - done : sizeof buffer);
    if (sqfs_read_range(&image->fs, inode, (sqfs_off_t)done, &n, buffer) != SQFS_OK || n <= 0)
      fail("%s: the image is damaged (cannot read %s)", image->path, path);
    for (sqfs_off_t at = 0; at < n;) {
      ssize_t w = write(fd, buffer + at, (size_t)(n - at));
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        fail("cannot write %s: %s", path, strerror(errno));
      at += w;
    }
    done += (uint64_t)n;
  }
  if (fchmod(fd, (inode->base.mode & 0777) | 0600) != 0 || fsync(fd) != 0 || close(fd) != 0)
    fail("cannot write %s: %s", path, strerror(errno));
}

/* Extracts the entries whose path matches PATTERN (all when it is NULL) below the folder ROOT. */
static void extract(Image *image, int root, const char *pattern)
{
  sqfs_traverse trv;
  sqfs_err err = SQFS_OK;
  uint64_t budget = kMaxBytes;
  long entries = 0;
  if (sqfs_traverse_open(&trv, &image->fs, sqfs_inode_root(&image->fs)) != SQFS_OK)
    fail("%s: the image is damaged (no root folder)", image->path);
  while (sqfs_traverse_next(&trv, &err)) {
    if (trv.dir_end)
      continue;
    if (++entries > kMaxEntries)
      fail("%s: the image is damaged (more than %d entries)", image->path, kMaxEntries);
    if (!safe_path(trv.path))
      fail("%s: the image is damaged (entry \"%s\")", image->path, trv.path);
    if (pattern && fnmatch(pattern, trv.path, 0) != 0)
      continue;
    sqfs_inode inode;
    if (sqfs_inode_get(&image->fs, &inode, trv.entry.inode) != SQFS_OK)
      fail("%s: the image is damaged (inode of %s)", image->path, trv.path);
    char *slash = strrchr(trv.path, '/');
    if (slash) {  /* parents of a matched entry exist even when the pattern skipped them */
      *slash = '\0';
      int ok = make_dirs(root, trv.path, 0755, 0);
      *slash = '/';
      if (!ok)
        fail("cannot make the folder of %s: %s", trv.path, strerror(errno));
    }
    if (S_ISDIR(inode.base.mode)) {
      if (!make_dirs(root, trv.path, (inode.base.mode & 0777) | 0700, 0))
        fail("cannot make %s: %s", trv.path, strerror(errno));
    } else if (S_ISREG(inode.base.mode)) {
      write_file(image, &inode, root, trv.path, &budget);
    } else if (S_ISLNK(inode.base.mode)) {
      char target[PATH_MAX];
      size_t size = sizeof target;
      if (inode.xtra.symlink_size >= sizeof target || sqfs_readlink(&image->fs, &inode, target, &size) != SQFS_OK)
        fail("%s: the image is damaged (link %s)", image->path, trv.path);
      unlinkat(root, trv.path, 0);
      if (symlinkat(target, root, trv.path) != 0)
        fail("cannot make %s: %s", trv.path, strerror(errno));
    }  /* devices, FIFOs and sockets have no place in an AppDir: skipped */
  }
  if (err != SQFS_OK)
    fail("%s: the image is damaged (its folders cannot be read)", image->path);
  sqfs_traverse_close(&trv);
}

/* --- The cache of extractions --------------------------------------------------------------- */

static void remove_tree(int parent, const char *name)
{
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR *dir = fd >= 0 ? fdopendir(fd) : NULL;
  if (dir) {
    for (struct dirent *e; (e = readdir(dir));) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
        continue;
      if (unlinkat(fd, e->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM))
        remove_tree(fd, e->d_name);
    }
    closedir(dir);
  } else if (fd >= 0) {
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

/* Keeps CURRENT and the most recently started other extraction; removes the rest, and the
 * temporary folders of starts that are no longer running (cut or failed extractions). */
static void prune_cache(int cache, const char *current)
{
  DIR *dir = fdopendir(dup(cache));
  if (!dir)
    return;
  char keep[NAME_MAX + 1] = "";
  struct timespec keep_time = {0, 0};
  for (struct dirent *e; (e = readdir(dir));) {  /* first pass: the previous extraction */
    struct stat st;
    if (e->d_name[0] == '.' || strcmp(e->d_name, current) == 0 ||
        fstatat(cache, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (st.st_mtim.tv_sec > keep_time.tv_sec ||
        (st.st_mtim.tv_sec == keep_time.tv_sec && st.st_mtim.tv_nsec > keep_time.tv_nsec))
      keep_time = st.st_mtim, snprintf(keep, sizeof keep, "%s", e->d_name);
  }
  rewinddir(dir);
  for (struct dirent *e; (e = readdir(dir));) {
    long pid;
    int tmp = sscanf(e->d_name, ".tmp-%*[0-9a-f]-%ld", &pid) == 1;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || strcmp(e->d_name, current) == 0 ||
        strcmp(e->d_name, keep) == 0 || (tmp && (kill((pid_t)pid, 0) == 0 || errno != ESRCH)))
      continue;
    remove_tree(cache, e->d_name);
  }
  closedir(dir);
}

/* Opens (making it) the cache folder of extractions. */
static int open_cache(void)
{
  const char *xdg = getenv("XDG_CACHE_HOME"), *home = getenv("HOME");
  char path[PATH_MAX];
  int n = xdg && xdg[0] == '/' ? snprintf(path, sizeof path, "%s/%s", xdg, kCacheName)
        : home && home[0] == '/' ? snprintf(path, sizeof path, "%s/.cache/%s", home, kCacheName)
        : -1;
  if (n < 0 || (size_t)n >= sizeof path)
    fail("neither XDG_CACHE_HOME nor HOME names a folder to extract into");
  if (!make_dirs(AT_FDCWD, path, 0700, 1))
    fail("cannot make %s: %s", path, strerror(errno));
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    fail("cannot open %s: %s", path, strerror(errno));
  return fd;
}

/* Returns the AppDir of IMAGE in the cache, extracting it when it is not there yet. */
static void find_appdir(Image *image, char *appdir, size_t size)
{
  int cache = open_cache();
  char key[32], tmp[64];
  snprintf(key, sizeof key, "%016llx", (unsigned long long)image_key(image));
  char self[PATH_MAX];
  snprintf(self, sizeof self, "/proc/self/fd/%d", cache);
  ssize_t n = readlink(self, appdir, size - sizeof key - 2);
  if (n <= 0)
    fail("cannot find the cache folder: %s", strerror(errno));
  snprintf(appdir + n, size - (size_t)n, "/%s", key);

  if (utimensat(cache, key, NULL, AT_SYMLINK_NOFOLLOW) == 0) {  /* extracted before: newest now */
    close(cache);
    return;
  }
  prune_cache(cache, key);  /* before extracting, so that a failed start leaves at most its own */
  snprintf(tmp, sizeof tmp, ".tmp-%s-%ld", key, (long)getpid());
  remove_tree(cache, tmp);
  if (mkdirat(cache, tmp, 0700) != 0)
    fail("cannot make %s/%s: %s", appdir, tmp, strerror(errno));
  int root = openat(cache, tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0)
    fail("cannot open %s: %s", tmp, strerror(errno));
  extract(image, root, NULL);
  if (fchmod(root, 0755) != 0 || fsync(root) != 0)
    fail("cannot finish %s: %s", tmp, strerror(errno));
  close(root);
  if (renameat(cache, tmp, cache, key) != 0) {
    int lost = errno == EEXIST || errno == ENOTEMPTY;  /* another start was quicker: use its tree */
    remove_tree(cache, tmp);
    if (!lost)
      fail("cannot rename %s into place: %s", tmp, strerror(errno));
  }
  /* Started now: the extraction's time is its last start, not when its first entries were made. */
  utimensat(cache, key, NULL, AT_SYMLINK_NOFOLLOW);
  fsync(cache);
  close(cache);
}

static void usage(void)
{
  printf("This program is an AppImage: the VantorellPC Launcher and what it needs, in one file.\n"
         "Start it as it is (no FUSE needed: it unpacks itself once into $XDG_CACHE_HOME/" kCacheName ").\n"
         "Options of the AppImage itself (the first argument):\n"
         "  --appimage-extract [PATTERN]  unpack the files (those matching PATTERN) into ./squashfs-root\n"
         "  --appimage-extract-and-run    start the program (what a plain start does)\n"
         "  --appimage-offset             print where the image starts in this file\n"
         "  --appimage-version            print the version of this runtime\n"
         "  --appimage-help               print this text\n"
         "Every other argument goes to the program.\n");
}

int main(int argc, char **argv)
{
  Image image;
  const char *option = argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0 ? argv[1] : NULL;
  if (option && strcmp(option, "--appimage-help") == 0)
    return usage(), 0;
  if (option && strcmp(option, "--appimage-version") == 0)
    return puts(kRuntimeVersion), 0;
  open_image(&image);
  if (option && strcmp(option, "--appimage-offset") == 0)
    return printf("%llu\n", (unsigned long long)image.offset), 0;
  open_squashfs(&image);
  if (option && strcmp(option, "--appimage-extract") == 0) {
    if (argc > 3)
      fail("--appimage-extract takes at most one pattern");
    char root_name[] = "squashfs-root";
    if (!make_dirs(AT_FDCWD, root_name, 0755, 0))
      fail("cannot make ./squashfs-root: %s", strerror(errno));
    int root = open(root_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
      fail("cannot open ./squashfs-root: %s", strerror(errno));
    extract(&image, root, argc > 2 ? argv[2] : NULL);
    close(root);
    sqfs_destroy(&image.fs);
    close(image.fd);
    return 0;
  }
  if (option && strcmp(option, "--appimage-extract-and-run") != 0)
    fail("unknown option %s (see --appimage-help)", option);

  char appdir[PATH_MAX], apprun[PATH_MAX + 8], owd[PATH_MAX];
  find_appdir(&image, appdir, sizeof appdir);
  snprintf(apprun, sizeof apprun, "%s/AppRun", appdir);
  if (!getcwd(owd, sizeof owd))
    owd[0] = '\0';
  if (setenv("APPIMAGE", image.path, 1) != 0 || setenv("APPDIR", appdir, 1) != 0 ||
      setenv("ARGV0", argv[0], 1) != 0 || setenv("OWD", owd, 1) != 0)
    fail("cannot set the environment: %s", strerror(errno));
  sqfs_destroy(&image.fs);
  close(image.fd);
  if (option)  /* --appimage-extract-and-run: not one of the program's arguments */
    argv[1] = argv[0], ++argv;
  argv[0] = apprun;
  execv(apprun, argv);
  fail("cannot start %s: %s", apprun, strerror(errno));
}
