// host_fail against a host whose error call returns (Octave does not
// declare mexErrMsgTxt noreturn): the call must still end, promptly and by
// a defined path, never loop forever or return to a caller that counts on
// it not returning.
#include "host/host.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>

// The stand-in host: errors are recorded and return; everything else is
// unused by these tests.
static std::string last_error;
static std::string last_error_id;
static std::string last_warning_id;
static std::string last_warning;

static void record(std::string* id_to, std::string* text_to, const char* id, const char* fmt,
                   va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    *id_to = id;
    *text_to = buf;
}

void mexErrMsgTxt(const char* msg) { last_error = msg; }
void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record(&last_error_id, &last_error, id, fmt, ap);
    va_end(ap);
}
void mexWarnMsgIdAndTxt(const char* id, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record(&last_warning_id, &last_warning, id, fmt, ap);
    va_end(ap);
}
int mexEvalString(const char*) { return 0; }
std::size_t mxGetNumberOfElements(const mxArray*) { return 0; }
std::size_t mxGetM(const mxArray*) { return 0; }
std::size_t mxGetN(const mxArray*) { return 0; }
bool mxIsDouble(const mxArray*) { return false; }
bool mxIsComplex(const mxArray*) { return false; }
bool mxIsSparse(const mxArray*) { return false; }
bool mxIsChar(const mxArray*) { return false; }
bool mxIsNumeric(const mxArray*) { return false; }
bool mxIsLogical(const mxArray*) { return false; }
double mxGetScalar(const mxArray*) { return 0; }
void* mxGetData(const mxArray*) { return nullptr; }
mxArray* mxCreateDoubleMatrix(mwSize, mwSize, mxComplexity) { return nullptr; }
mxArray* mxCreateUninitNumericMatrix(mwSize, mwSize, mxClassID, mxComplexity) { return nullptr; }

TEST(HostFail, EndsTheProcessWhenTheHostErrorReturns)
{
    // With and without an identifier; the text goes out as text.
    void (*const fails[])() = {[] { host_fail("### x"); },
                               [] { host_fail_id("kovrel:test", "### 100% of '%s'"); }};
    for (auto fail : fails) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Should the call spin, the alarm ends the child instead.
            alarm(10);
            fail();
            _exit(3);  // it returned
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the call returned (exit " << WEXITSTATUS(status) << ")";
        EXPECT_EQ(WTERMSIG(status), SIGABRT) << "the call did not end by abort (SIGALRM: it spun)";
    }
}

// Warnings go out with their identifier, and the text is taken as text,
// never as a format.
TEST(HostWarn, IdentifierAndTextVerbatim)
{
    host_warn("kovrel:test", "100% of 'x %s %d'");
    EXPECT_EQ(last_warning_id, "kovrel:test");
    EXPECT_EQ(last_warning, "100% of 'x %s %d'");
}
