#include <cstdio>

int main(int, char**) {
    std::fputs(
        "usage: nubo-agent [runner | mcp | apps | stop | screen | browser | outside | mcp-shim | mcp-launch SPEC]\n"
        "  runner      run as a device runner that claims jobs from nubo-api\n"
        "  mcp         serve the world's tools over standard input and output\n"
        "  (none)      run as the world worker against the database\n",
        stderr);
    return 2;
}
