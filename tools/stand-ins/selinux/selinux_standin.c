/* Test stand-in of the SELinux library. Everything comes from a text table, the file named by
 * ZCX_SELINUX_STANDIN_TABLE, else "/etc/zandrelpq/test-selinux-contexts", one entry a line:
 *
 *   enabled 0|1              what is_selinux_enabled answers (1 when absent)
 *   default PATH CONTEXT     what matchpathcon gives for PATH
 *   label PATH CONTEXT       PATH's current context
 *   readonly PATH            setting PATH's context fails with EACCES
 *
 * Setting a context appends "set PATH CONTEXT"; the last label or set line of a path is its
 * context, so the table is also the record of every change made. Written in C so that nothing
 * keeps the library loaded after dlclose. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static const char* TablePath(void) {
    const char* path = getenv("ZCX_SELINUX_STANDIN_TABLE");
    return path != NULL && *path != '\0' ? path : "/etc/zandrelpq/test-selinux-contexts";
}

/* The last value of a "kind path value" line for path (kinds separated by '|'), or NULL. */
static char* Lookup(const char* kinds, const char* path, int* found) {
    FILE* table = fopen(TablePath(), "r");
    char line[8192];
    char* value = NULL;
    *found = 0;
    if (table == NULL) return NULL;
    while (fgets(line, sizeof line, table) != NULL) {
        char kind[32], entry[4096], context[2048];
        context[0] = '\0';
        int fields = sscanf(line, "%31s %4095s %2047s", kind, entry, context);
        if (fields < 2 || strcmp(entry, path) != 0) continue;
        char wanted[64];
        snprintf(wanted, sizeof wanted, "|%s|", kind);
        if (strstr(kinds, wanted) == NULL) continue;
        *found = 1;
        free(value);
        value = strdup(context);
    }
    fclose(table);
    return value;
}

static int PathOfDescriptor(int fd, char* path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, size - 1);
    if (length < 0) return -1;
    path[length] = '\0';
    return 0;
}

EXPORT int is_selinux_enabled(void) {
    FILE* table = fopen(TablePath(), "r");
    char line[8192];
    int enabled = 1;
    if (table == NULL) return enabled;
    while (fgets(line, sizeof line, table) != NULL) {
        int value;
        if (sscanf(line, "enabled %d", &value) == 1) enabled = value;
    }
    fclose(table);
    return enabled;
}

EXPORT int getfilecon(const char* path, char** context) {
    int found;
    char* value = Lookup("|label|set|", path, &found);
    if (value == NULL) {
        errno = ENODATA;
        return -1;
    }
    *context = value;
    return (int)strlen(value) + 1;
}

EXPORT int setfilecon(const char* path, const char* context) {
    int readonly;
    free(Lookup("|readonly|", path, &readonly));
    if (readonly) {
        errno = EACCES;
        return -1;
    }
    FILE* table = fopen(TablePath(), "a");
    if (table == NULL) return -1;
    fprintf(table, "set %s %s\n", path, context);
    return fclose(table) == 0 ? 0 : -1;
}

EXPORT int fgetfilecon(int fd, char** context) {
    char path[4096];
    if (PathOfDescriptor(fd, path, sizeof path) != 0) return -1;
    return getfilecon(path, context);
}

EXPORT int fsetfilecon(int fd, const char* context) {
    char path[4096];
    if (PathOfDescriptor(fd, path, sizeof path) != 0) return -1;
    return setfilecon(path, context);
}

EXPORT void freecon(char* context) {
    free(context);
}

EXPORT int matchpathcon(const char* path, unsigned int mode, char** context) {
    (void)mode;
    int found;
    char* value = Lookup("|default|", path, &found);
    if (value == NULL) {
        errno = ENOENT;
        return -1;
    }
    *context = value;
    return 0;
}

EXPORT void matchpathcon_fini(void) {}

/* user:role:type:range, the range keeping any further colons. */
struct StandinContext {
    char* parts[4];
    char* text;
};

EXPORT void context_free(void* opaque) {
    struct StandinContext* context = opaque;
    if (context == NULL) return;
    for (int i = 0; i < 4; ++i) free(context->parts[i]);
    free(context->text);
    free(context);
}

EXPORT void* context_new(const char* text) {
    struct StandinContext* context = calloc(1, sizeof *context);
    const char* start = text;
    if (context == NULL || text == NULL) goto fail;
    for (int i = 0; i < 3; ++i) {
        const char* colon = strchr(start, ':');
        if (colon == NULL) goto fail;
        context->parts[i] = strndup(start, (size_t)(colon - start));
        start = colon + 1;
    }
    context->parts[3] = strdup(start);
    return context;
fail:
    context_free(context);
    errno = EINVAL;
    return NULL;
}

EXPORT const char* context_type_get(void* opaque) {
    struct StandinContext* context = opaque;
    return context->parts[2];
}

EXPORT int context_type_set(void* opaque, const char* type) {
    struct StandinContext* context = opaque;
    if (type == NULL || *type == '\0' || strchr(type, ':') != NULL) {
        errno = EINVAL;
        return -1;
    }
    free(context->parts[2]);
    context->parts[2] = strdup(type);
    return 0;
}

EXPORT const char* context_str(void* opaque) {
    struct StandinContext* context = opaque;
    free(context->text);
    size_t size = 4;
    for (int i = 0; i < 4; ++i) size += strlen(context->parts[i]);
    context->text = malloc(size);
    if (context->text == NULL) return NULL;
    snprintf(context->text, size, "%s:%s:%s:%s", context->parts[0], context->parts[1],
             context->parts[2], context->parts[3]);
    return context->text;
}
