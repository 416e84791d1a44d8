// Prints what the running code sees of its machine, so the cross-built suite
// can show that it runs target code: the machine name, whether plain char is
// signed, and the width of long.
// usage: machine_facts
#include <limits.h>
#include <stdio.h>
#include <sys/utsname.h>

int main()
{
    utsname system{};
    if (uname(&system) != 0) {
        perror("machine_facts: uname");
        return 1;
    }
    printf("machine=%s char=%s long=%zu\n", system.machine, CHAR_MIN < 0 ? "signed" : "unsigned",
           sizeof(long) * CHAR_BIT);
    return 0;
}
