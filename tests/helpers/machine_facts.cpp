// Prints what the running code sees of its machine, so the cross-built suite
// can show that it runs target code on this machine's file system.
// usage: machine_facts          the machine name, whether plain char is
//                               signed, and the width of long
//        machine_facts root     device and inode of "/"
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "root") == 0) {
        struct stat root;
        if (stat("/", &root) != 0) {
            perror("machine_facts: /");
            return 1;
        }
        printf("%llu:%llu\n", static_cast<unsigned long long>(root.st_dev),
               static_cast<unsigned long long>(root.st_ino));
        return 0;
    }
    utsname system{};
    if (uname(&system) != 0) {
        perror("machine_facts: uname");
        return 1;
    }
    printf("machine=%s char=%s long=%zu\n", system.machine, CHAR_MIN < 0 ? "signed" : "unsigned",
           sizeof(long) * CHAR_BIT);
    return 0;
}
