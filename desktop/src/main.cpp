#include <cstdio>

int main(int, char**) {
    std::fputs("usage: nubo-desktop\n  runs PostgreSQL, nubo-api, the web front end and nubo-agent on this machine\n", stderr);
    return 2;
}
