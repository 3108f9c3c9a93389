// SPDX-License-Identifier: GPL-2.0
/*
 * Process 1 of the simulated board.
 *
 * On the device a SIGTERM to process 1 is the reboot request (SIGUSR1 halt,
 * SIGUSR2 power-off). Here each such signal is recorded as one line
 * "<signal> <seconds since boot>" in the file named by the first argument,
 * and nothing else happens, so that a test can tell whether and how often
 * a reboot was asked for. Orphans are reaped. The board's session runs as
 * the only child started here (the remaining arguments); when it ends, the
 * board powers off.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char *record_path;

static void put_number(char *buf, size_t *len, unsigned long value, int width)
{
	char digits[24];
	int n = 0;

	do {
		digits[n++] = (char)('0' + value % 10);
		value /= 10;
	} while (value && n < (int)sizeof(digits));
	while (n < width && n < (int)sizeof(digits))
		digits[n++] = '0';
	while (n > 0)
		buf[(*len)++] = digits[--n];
}

/* Only async-signal-safe calls in here. */
static void record_signal(int sig)
{
	int saved = errno;
	const char *name = sig == SIGTERM   ? "SIGTERM"
			   : sig == SIGUSR1 ? "SIGUSR1"
			   : sig == SIGUSR2 ? "SIGUSR2"
					    : "SIGINT";
	char line[64];
	size_t len = 0;
	struct timespec now;
	int fd;

	clock_gettime(CLOCK_MONOTONIC, &now);
	while (*name)
		line[len++] = *name++;
	line[len++] = ' ';
	put_number(line, &len, (unsigned long)now.tv_sec, 1);
	line[len++] = '.';
	put_number(line, &len, (unsigned long)now.tv_nsec / 1000000, 3);
	line[len++] = '\n';
	fd = open(record_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0) {
		if (write(fd, line, len) < 0) {
			/* nothing more to do from a signal handler */
		}
		close(fd);
	}
	errno = saved;
}

int main(int argc, char **argv)
{
	static const int recorded[] = { SIGTERM, SIGUSR1, SIGUSR2, SIGINT };
	struct sigaction sa;
	pid_t session;
	size_t i;

	if (argc < 3) {
		fprintf(stderr, "usage: %s RECORD-FILE SESSION [ARG...]\n",
			argv[0]);
		return 2;
	}
	if (getpid() != 1) {
		fprintf(stderr, "%s: runs only as process 1 of the board\n",
			argv[0]);
		return 2;
	}
	record_path = argv[1];

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = record_signal;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	for (i = 0; i < sizeof(recorded) / sizeof(recorded[0]); i++)
		sigaction(recorded[i], &sa, NULL);
	/* Ctrl-Alt-Del becomes a SIGINT to process 1 */
	reboot(RB_DISABLE_CAD);

	session = fork();
	if (session == 0) {
		struct sigaction dfl;

		memset(&dfl, 0, sizeof(dfl));
		dfl.sa_handler = SIG_DFL;
		for (i = 0; i < sizeof(recorded) / sizeof(recorded[0]); i++)
			sigaction(recorded[i], &dfl, NULL);
		setsid();
		execv(argv[2], argv + 2);
		perror(argv[2]);
		_exit(127);
	}
	for (;;) {
		int status;
		pid_t pid = wait(&status);

		if (pid == session || (pid < 0 && errno == ECHILD))
			break;
	}
	sync();
	reboot(RB_POWER_OFF);
	return 0;
}
