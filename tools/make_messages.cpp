// Writes a sample MESSAGES.RA: folder records of 128 bytes, every seventh
// slot unused, each used folder with a title and an old origin line.
//
//   make_messages FILE [RECORDS]      (200 records by default)
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int record_size = 128;
const char *const topics[] = {"General", "Sysop", "Files", "Games", "Trade", "Hardware", "Software", "Chat"};

void put_counted(unsigned char *field, int room, const char *text) {
    int length = static_cast<int>(std::strlen(text));
    if (length > room)
        length = room;
    field[0] = static_cast<unsigned char>(length);
    std::memcpy(field + 1, text, static_cast<size_t>(length));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_messages FILE [RECORDS]\n");
        return 2;
    }
    long records = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;
    std::FILE *file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    for (long i = 0; i < records; ++i) {
        unsigned char record[record_size] = {};
        if (i % 7 != 3) {
            char title[41];
            std::snprintf(title, sizeof title, "%s %ld", topics[i % 8], i);
            put_counted(record, 40, title);
            // The bytes a board keeps beside the title: never touched by Velmar.
            for (int b = 41; b < 66; ++b)
                record[b] = static_cast<unsigned char>((i + b) & 0xff);
            put_counted(record + 66, 61, "The Old Mill BBS - where the night owls meet and greet");
        }
        if (std::fwrite(record, 1, record_size, file) != record_size) {
            std::perror(argv[1]);
            return 1;
        }
    }
    if (std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
