/* The bare copy-then-delete loop with the installer's per-file steps added
 * one at a time, to price each of them. The steps are chosen by the letters
 * of the first argument:
 *   i  walk the folder in inode order (read whole, then sorted), else in the
 *      order the folder hands entries back;
 *   s  check the opened source (fstat);
 *   t  write the copy as an unnamed file (O_TMPFILE) and link it under its
 *      name once whole, else create the name at once;
 *   m  set the copy's times (futimens);
 *   a  name the target by its absolute path, else relative to the folder.
 * Moves the current directory's headers into INCLUDE, as the installer does. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

struct Entry {
    ino_t inode;
    char name[256];
};

static int ByInode(const void *a, const void *b)
{
    ino_t x = ((const struct Entry *)a)->inode, y = ((const struct Entry *)b)->inode;
    return x < y ? -1 : x > y;
}

static int IsHeader(const char *name)
{
    size_t n = strlen(name);
    return n >= 2 && strcasecmp(name + n - 2, ".h") == 0;
}

static void MoveOne(const char *name, const char *steps, const char *folder)
{
    char target[PATH_MAX];
    snprintf(target, sizeof target, "%s/%s", folder, name);
    int in = open(name, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    struct stat from = { .st_mode = 0644 };
    if (strchr(steps, 's') && fstat(in, &from) != 0)
        return;
    int unnamed = strchr(steps, 't') != NULL;
    int out = unnamed ? open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, from.st_mode & 0777)
                      : open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, from.st_mode & 0777);
    ssize_t moved;
    while ((moved = copy_file_range(in, NULL, out, NULL, 1 << 30, 0)) > 0)
        ;
    if (strchr(steps, 'm')) {
        const struct timespec times[2] = { from.st_atim, from.st_mtim };
        futimens(out, times);
    }
    close(in);
    int linked = !unnamed || linkat(out, "", AT_FDCWD, target, AT_EMPTY_PATH) == 0;
    if (close(out) == 0 && moved == 0 && linked)
        unlink(name);
}

int main(int argc, char **argv)
{
    const char *steps = argc > 1 ? argv[1] : "";
    char folder[PATH_MAX] = "INCLUDE";
    if (strchr(steps, 'a') && (!getcwd(folder, sizeof folder - 8) || !strcat(folder, "/INCLUDE")))
        return 1;
    mkdir("INCLUDE", 0777);
    DIR *directory = opendir(".");
    struct dirent *entry;
    if (!strchr(steps, 'i')) {
        while ((entry = readdir(directory)))
            if (entry->d_type == DT_REG && IsHeader(entry->d_name))
                MoveOne(entry->d_name, steps, folder);
        return 0;
    }
    size_t count = 0, capacity = 1024;
    struct Entry *entries = malloc(capacity * sizeof *entries);
    while ((entry = readdir(directory))) {
        if (entry->d_type != DT_REG || !IsHeader(entry->d_name))
            continue;
        if (count == capacity)
            entries = realloc(entries, (capacity *= 2) * sizeof *entries);
        entries[count].inode = entry->d_ino;
        strcpy(entries[count++].name, entry->d_name);
    }
    qsort(entries, count, sizeof *entries, ByInode);
    for (size_t i = 0; i < count; i++)
        MoveOne(entries[i].name, steps, folder);
    return 0;
}
