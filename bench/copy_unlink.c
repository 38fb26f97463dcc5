/* The reference for what moving a kit by copy then delete physically costs:
 * for each header, then each library, in the current directory, one
 * copy_file_range into the subdirectory and one unlink. No checks beyond
 * what keeps it correct, no metadata, no temporary. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static int EndsWith(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

static void MoveAll(const char *suffix, const char *folder)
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
        if (close(out) == 0 && moved == 0)
            unlink(entry->d_name);
    }
    closedir(directory);
}

int main(void)
{
    MoveAll(".h", "INCLUDE");
    MoveAll(".lib", "LIB");
    return 0;
}
