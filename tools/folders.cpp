// Prints the folder records of a MESSAGES.RA as a table: record, title and
// origin line of every used folder, then a count.
//
//   folders MESSAGES.RA [--all]
//
// --all lists unused slots too. Exit 1 when the file cannot be read.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

const int record_size = 128;

// A counted string: its length byte, then up to room characters.
void print_counted(const unsigned char *field, int room, int width) {
    int length = field[0] < room ? field[0] : room;
    std::string_view text(reinterpret_cast<const char *>(field + 1), static_cast<size_t>(length));
    std::printf("%-*.*s", width, length, text.data());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: folders MESSAGES.RA [--all]\n");
        return 2;
    }
    bool all = argc > 2 && std::strcmp(argv[2], "--all") == 0;
    std::FILE *file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned char record[record_size];
    int index = 0, used = 0;
    std::printf("%6s  %-40s  %s\n", "record", "title", "origin");
    while (std::fread(record, 1, record_size, file) == record_size) {
        if (record[0] != 0) {
            ++used;
            std::printf("%6d  ", index);
            print_counted(record, 40, 40);
            std::printf("  ");
            print_counted(record + 66, 61, 0);
            std::printf("\n");
        } else if (all) {
            std::printf("%6d  (unused)\n", index);
        }
        ++index;
    }
    long tail = std::ftell(file) - static_cast<long>(index) * record_size;
    std::fclose(file);
    std::printf("%d used folders in %d records", used, index);
    if (tail > 0)
        std::printf(" and %ld bytes of a partial record", tail);
    std::printf("\n");
    return 0;
}
