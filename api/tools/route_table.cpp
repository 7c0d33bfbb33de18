// route-table: prints nubo-api's route table as its router holds it, one registration a line:
// method, full path, group and handler, tab-separated. scripts/standins.sh reads it. It only
// assembles the router: nothing is served and no database is opened.
#include "api/src/serving/router.hpp"

#include <cstdio>

int main() {
    // Registering binds the state without reading it, so the table is built without one.
    auto router = nubo::serving::build_router(nullptr);
    if (auto assembled = router.finish(); !assembled) {
        std::fprintf(stderr, "error: %s\n", assembled.error().what().c_str());
        return 1;
    }
    auto table = router.table();
    std::fwrite(table.data(), 1, table.size(), stdout);
    return 0;
}
