// The lumivane program as a person starts it from a terminal: what it prints
// on standard output. The program is the one built beside these tests.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Runs the program with its arguments and returns what it wrote to standard
// output; its exit status goes to `status`.
std::string run_program(const std::vector<std::string>& arguments, int& status)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    pid_t child = fork();
    if (child == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(LUMIVANE_PROGRAM));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(LUMIVANE_PROGRAM, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (;;)
    {
        ssize_t n = read(out[0], chunk, sizeof(chunk));
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(out[0]);
    status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    return text;
}
} // namespace

TEST(ProgramTerminal, TheFirstLineIsALogLineWithoutAByteOrderMark)
{
    // The byte-order mark belongs at the start of the log file; on a
    // terminal it shows as a stray character before the first line.
    int status = -1;
    const std::string text = run_program({}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '[') << text.substr(0, 40);
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_NE(text.find("Log opened"), std::string::npos);
    EXPECT_NE(text.find("Lumivane "), std::string::npos);
}
