/* The reference for what moving a kit by copy then delete physically costs:
 * for each header, then each library, in the current directory, one
 * copy_file_range into the subdirectory and one unlink. No checks beyond
 * what keeps it correct, no metadata, no temporary.
 *
 * With --durable, what the same costs when a power cut may lose nothing:
 * each pattern's files are all copied, one syncfs puts them on the disk,
 * and only then are the sources unlinked; a last syncfs puts the unlinks
 * there too. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static int EndsWith(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

/* The names copied and waiting for their unlink, in durable mode. */
static char **copied;
static size_t copiedCount, copiedCapacity;

static void Remember(const char *name)
{
    if (copiedCount == copiedCapacity) {
        copiedCapacity = copiedCapacity ? 2 * copiedCapacity : 1024;
        copied = realloc(copied, copiedCapacity * sizeof *copied);
        if (!copied)
            exit(1);
    }
    copied[copiedCount++] = strdup(name);
}

static void MoveAll(const char *suffix, const char *folder, int durable)
{
    char target[4096];
    mkdir(folder, 0777);
    DIR *directory = opendir(".");
    struct dirent *entry;
    while ((entry = readdir(directory))) {
        if (entry->d_type != DT_REG || !EndsWith(entry->d_name, suffix))
            continue;
        snprintf(target, sizeof target, "%s/%s", folder, entry->d_name);
        int in = open(entry->d_name, O_RDONLY);
        int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t moved;
        while ((moved = copy_file_range(in, NULL, out, NULL, 1 << 30, 0)) > 0)
            ;
        close(in);
        if (close(out) == 0 && moved == 0) {
            if (durable)
                Remember(entry->d_name);
            else
                unlink(entry->d_name);
        }
    }
    if (durable) {
        if (syncfs(dirfd(directory)) != 0)
            exit(1);
        for (size_t i = 0; i < copiedCount; i++) {
            unlink(copied[i]);
            free(copied[i]);
        }
        copiedCount = 0;
    }
    closedir(directory);
}

int main(int argc, char **argv)
{
    int durable = argc > 1 && strcmp(argv[1], "--durable") == 0;
    MoveAll(".h", "INCLUDE", durable);
    MoveAll(".lib", "LIB", durable);
    if (durable && syncfs(open(".", O_RDONLY | O_DIRECTORY)) != 0)
        return 1;
    return 0;
}
