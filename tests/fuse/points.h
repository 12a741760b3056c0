/*
 * Points in the stream of operations where a test file system does
 * something on request: the N-th operation OP on a path inside the mount
 * ("/dir/name") containing TEXT, any path when TEXT is empty, written
 * OP:TEXT:N on the command line. A rename or link matches on either name;
 * an operation on an open file on the name it has now, or none once
 * unlinked (matched only by an empty TEXT).
 */

#ifndef ZORVAKU_FUSE_POINTS_H
#define ZORVAKU_FUSE_POINTS_H

#include <stdlib.h>
#include <string.h>

struct Point {
    const char* op; /* NULL: no point */
    const char* text;
    long n; /* how many more matching operations until it; 0 once passed */
};

/* Reads OP:TEXT:N into point, OP being one of the NULL-ended list ops; the text may hold colons, the
 * last one ending it. 0 when option is not that. */
static inline int ParsePoint(char* option, const char* const* ops, struct Point* point)
{
    char* first = strchr(option, ':');
    char* last = strrchr(option, ':');
    if (!first || first == last)
        return 0;
    char* end;
    const long n = strtol(last + 1, &end, 10);
    if (end == last + 1 || *end || n < 1)
        return 0;
    *first = *last = '\0';
    for (; *ops; ++ops)
        if (!strcmp(*ops, option)) {
            *point = (struct Point){.op = option, .text = first + 1, .n = n};
            return 1;
        }
    return 0;
}

/* Whether text is in path; an empty text is in every path, even the none of an unlinked open file. */
static inline int Contains(const char* path, const char* text)
{
    return !*text || (path && strstr(path, text));
}

/* Whether operation op on path (or other, the second name of a rename or link) is the one point waits
 * for, counting it when it matches. True once only. */
static inline int Reached(struct Point* point, const char* op, const char* path, const char* other)
{
    if (!point->op || point->n == 0 || strcmp(point->op, op) != 0
        || !(Contains(path, point->text) || Contains(other, point->text)))
        return 0;
    return --point->n == 0;
}

/* Whether operation op on path (and other) is the one any of the count points waits for, counting it for
 * each that it matches. */
static inline int ReachedAny(struct Point* points, size_t count, const char* op, const char* path,
    const char* other)
{
    int reached = 0;
    for (size_t i = 0; i < count; ++i)
        reached |= Reached(&points[i], op, path, other);
    return reached;
}

#endif
