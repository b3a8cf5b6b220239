// The main job until the desktop program exists: prints the field-type table.
#include <cstdio>

#include "definitions/fieldtypes.h"

int main() {
    std::printf("Sorvandel field types\n");
    for (int ord = 0; ord <= 11; ++ord) {
        const auto& row = sv::CsvFieldTypeData(ord);
        std::printf("%3d  %c  %-14s %d\n", ord, row.TypeChar, row.Name, row.Size);
    }
    return 0;
}
