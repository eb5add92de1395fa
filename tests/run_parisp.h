// Runs the real parisp program in a child process and collects what it did:
// standard output, standard error and exit status, with standard input fed
// from a string. Also a temporary folder per test for boards and files.
#pragma once

#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal when killed
};

// Runs parisp with args (argv[0] is "parisp") in folder cwd.
run_result run_parisp(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& cwd = ".");
// The same with another argv[0].
run_result run_parisp_as(const std::string& argv0, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& cwd = ".");

// The same as a set-user-ID root program run by the user uid (group gid):
// real ids the user's, effective and saved user id 0. Only root can do this.
run_result run_parisp_setuid_root(unsigned uid, unsigned gid, const std::vector<std::string>& args,
                                  const std::string& cwd);

// A fresh folder under /tmp, removed with its contents at destruction.
struct temp_folder {
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Counts the lines of text that equal line exactly.
int count_lines(const std::string& text, const std::string& line);
