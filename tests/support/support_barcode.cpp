/*
 * Builds barcode test pictures. EAN-13 module rows are computed here from the digits, and QR
 * module grids are read back from the qrencode program's ASCII output. The Modules are then drawn
 * as grey pixels with a white quiet zone by RenderModules, Place puts that picture on a larger
 * white canvas, and Layout spreads it into channel-interleaved bytes with a row stride.
 */
#include "support/support_barcode.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

// posix_spawnp passes this environment to the child so qrencode is found on the test's PATH.
extern char** environ;

namespace lumivane_test
{
namespace
{
// Element widths of the digits' L codes (space, bar, space, bar).
const char* const L_CODES[10] = {"3211", "2221", "2122", "1411", "1132", "1231", "1114", "1312", "1213", "3112"};
// Which of the left six digits use the G code, by the first digit.
const char* const PARITY[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

void Append(std::vector<bool>& row, const char* pattern)
{
    for (const char* p = pattern; *p; ++p)
        row.push_back(*p == '1');
}

// L: space first; R: the L code's colours inverted; G: R reversed.
void AppendDigit(std::vector<bool>& row, int digit, char code)
{
    const char* widths = L_CODES[digit];
    std::vector<bool> modules;
    bool dark = false;
    // Widths alternate space then bar, starting light; digit 0's "3211" gives modules 0001101.
    for (int i = 0; i < 4; ++i, dark = !dark)
        modules.insert(modules.end(), widths[i] - '0', dark);
    // R inverts the colours, so 0001101 becomes 1110010; G then reverses that to 0100111.
    if (code != 'L')
        for (size_t i = 0; i < modules.size(); ++i)
            modules[i] = !modules[i];
    if (code == 'G')
        modules = std::vector<bool>(modules.rbegin(), modules.rend());
    row.insert(row.end(), modules.begin(), modules.end());
}
} // namespace

char Ean13CheckDigit(const std::string& digits)
{
    int sum = 0;
    // Weights alternate 1 and 3 from the first digit and need at least 12 digits; for 400638133393
    // the sum is 89, so the check digit is 1.
    for (int i = 0; i < 12; ++i)
        sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
    // The outer modulo turns a sum that is already a multiple of ten into 0 rather than 10.
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

Modules Ean13Modules(const std::string& given)
{
    // Only the first 12 characters count; a given 13th digit is replaced by the computed one. The
    // row ends up 3 + 42 + 5 + 42 + 3 = 95 modules.
    std::string digits = given.substr(0, 12);
    digits += Ean13CheckDigit(digits);
    std::vector<bool> row;
    Append(row, "101");
    // The first digit gets no bars of its own; it is carried only by the L/G choice of the left
    // six.
    const char* parity = PARITY[digits[0] - '0'];
    for (int i = 1; i <= 6; ++i)
        AppendDigit(row, digits[i] - '0', parity[i - 1]);
    Append(row, "01010");
    for (int i = 7; i <= 12; ++i)
        AppendDigit(row, digits[i] - '0', 'R');
    Append(row, "101");
    return Modules{row};
}

bool QrModules(const std::string& text, Modules& out)
{
    int pipes[2];
    if (pipe(pipes) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipes[0]);
    std::string program = "qrencode";
    std::string type = "-t";
    std::string ascii = "ASCII";
    std::string margin = "-m";
    std::string zero = "0";
    std::string value = text;
    char* argv[] = {program.data(), type.data(), ascii.data(), margin.data(), zero.data(), value.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "qrencode", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or read would never see end-of-file once the child
    // exits.
    close(pipes[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(pipes[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipes[0]);
    int status = 0;
    // A failed spawn or a non-zero exit returns false and leaves out untouched.
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // Each module is two characters wide and one line high.
    out.clear();
    size_t start = 0;
    while (start < output.size())
    {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::vector<bool> row;
        // Every second character is sampled, with '#' meaning dark; blank lines give empty rows,
        // which are skipped.
        for (size_t i = start; i < end; i += 2)
            row.push_back(output[i] == '#');
        if (!row.empty())
            out.push_back(row);
        start = end + 1;
    }
    return !out.empty();
}

GreyPicture RenderModules(const Modules& modules, int scale, int quiet, int row_height)
{
    // A row height of zero or less falls back to square modules.
    if (row_height <= 0)
        row_height = scale;
    GreyPicture picture;
    const int columns = modules.empty() ? 0 : static_cast<int>(modules[0].size());
    // For example, 95 modules at scale 2 with quiet 10 give a width of 230 pixels.
    picture.width = (columns + 2 * quiet) * scale;
    // The quiet margin is counted in scale pixels on every side, while module rows use row_height.
    picture.height = static_cast<int>(modules.size()) * row_height + 2 * quiet * scale;
    picture.grey.assign(static_cast<size_t>(picture.width) * picture.height, 255);
    for (size_t r = 0; r < modules.size(); ++r)
        for (int c = 0; c < columns; ++c)
        {
            if (!modules[r][c])
                continue;
            for (int y = 0; y < row_height; ++y)
            {
                const int py = quiet * scale + static_cast<int>(r) * row_height + y;
                std::memset(&picture.grey[static_cast<size_t>(py) * picture.width + (quiet + c) * scale], 0,
                            static_cast<size_t>(scale));
            }
        }
    return picture;
}

GreyPicture Place(const GreyPicture& picture, int width, int height, int x, int y)
{
    GreyPicture out;
    out.width = width;
    out.height = height;
    out.grey.assign(static_cast<size_t>(width) * height, 255);
    // Rows are clipped at the canvas's bottom and right edges; x and y must be non-negative and x
    // below width.
    for (int row = 0; row < picture.height && row + y < height; ++row)
        std::memcpy(&out.grey[static_cast<size_t>(row + y) * width + x], &picture.grey[static_cast<size_t>(row) * picture.width],
                    static_cast<size_t>(std::min(picture.width, width - x)));
    return out;
}

std::vector<uint8_t> Layout(const GreyPicture& picture, int channels, int row_length)
{
    // row_length is counted in pixels and must be at least the picture's width; padding bytes stay
    // 0.
    std::vector<uint8_t> bytes(static_cast<size_t>(row_length) * picture.height * channels, 0);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            uint8_t* pixel = &bytes[(static_cast<size_t>(y) * row_length + x) * channels];
            const uint8_t value = picture.grey[static_cast<size_t>(y) * picture.width + x];
            for (int c = 0; c < channels; ++c)
                pixel[c] = c == 3 ? 255 : value;
        }
    return bytes;
}
} // namespace lumivane_test
