// SPDX-License-Identifier: GPL-2.0
/*
 * The board's own kernel files: identity texts, the nvram store and the
 * reset request.
 *
 *   /proc/board_type, /proc/uboot_rev  text, exactly the bytes last written
 *   /proc/nvram                        text lines "name=value"
 *   /proc/rmc/test                     records every byte written to it
 *   /dev/hal_nvram                     ioctl 0x40615 sets one nvram variable
 *
 * A write at offset 0 replaces a text, later writes of the same open file
 * extend it; /proc/rmc/test only ever grows. The "hide" parameter leaves
 * files out, "nvram_fail" makes the nvram driver refuse every request.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/proc_fs.h>
#include <linux/miscdevice.h>
#include <linux/uaccess.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/fs.h>

// Keeps four texts in kernel memory and offers them as proc files through one shared pair of read
// and write handlers, which find their text in the proc entry's data. The ioctl on the misc device
// edits the nvram text line by line, so a change shows at once in /proc/nvram and a write to that
// file changes what the ioctl searches. Each text has its own mutex, held over every read and
// change. Init creates whatever "hide" does not name, and one removal routine serves both a failed
// init and module exit.
#define BOARD_TEXT_MAX 65536
#define NVRAM_SET_REQUEST 0x40615
#define NVRAM_NAME_SIZE 64
#define NVRAM_VALUE_SIZE 1024

// The exact layout user space passes to the ioctl: 64 + 1024 = 1088 bytes, which init checks at
// build time.
struct nvram_item {
	char szName[NVRAM_NAME_SIZE];
	char szValue[NVRAM_VALUE_SIZE];
};

// The lock guards buf and len. buf is NULL until the first write, and its contents are counted by
// len, not ended by a zero byte.
struct board_text {
	struct mutex lock;
	char *buf;
	size_t len;
	bool append_only;
};

static char *hide = "";
module_param(hide, charp, 0444);
MODULE_PARM_DESC(hide, "files left out: board_type,uboot_rev,nvram,rmc,hal_nvram");

static int nvram_fail;
module_param(nvram_fail, int, 0444);
MODULE_PARM_DESC(nvram_fail, "errno (positive) that every nvram request fails with; 0 = works");

static struct board_text board_type_text, uboot_rev_text, nvram_text, rmc_text;
static struct proc_dir_entry *board_type_entry, *uboot_rev_entry, *nvram_entry;
static struct proc_dir_entry *rmc_dir, *rmc_entry;
static bool hal_registered;

static bool board_hidden(const char *name)
{
	size_t n = strlen(name);
	const char *p = hide;

	while (p && *p) {
		const char *end = strchrnul(p, ',');

		// Lengths are compared first, so only whole list items match: "hal_nvram" in the list does
		// not hide "nvram".
		if ((size_t)(end - p) == n && !strncmp(p, name, n))
			return true;
		p = *end ? end + 1 : end;
	}
	return false;
}

static void board_text_init(struct board_text *t, bool append_only)
{
	mutex_init(&t->lock);
	t->buf = NULL;
	t->len = 0;
	t->append_only = append_only;
}

// Takes no lock, so it may run only once no file can reach the text any more.
static void board_text_free(struct board_text *t)
{
	kfree(t->buf);
	t->buf = NULL;
	t->len = 0;
}

/* Grows the text to hold at least size bytes; called with the lock held. */
static int board_text_reserve(struct board_text *t, size_t size)
{
	char *grown;

	if (size > BOARD_TEXT_MAX)
		return -ENOSPC;
	// ksize gives the usable size of the block, often more than was asked for, so small extensions
	// need no new allocation.
	if (t->buf && ksize(t->buf) >= size)
		return 0;
	// On failure krealloc leaves the old block in place, so the text survives.
	grown = krealloc(t->buf, size, GFP_KERNEL);
	if (!grown)
		return -ENOMEM;
	t->buf = grown;
	return 0;
}

static ssize_t board_text_read(struct file *file, char __user *ubuf,
			       size_t count, loff_t *ppos)
{
	struct board_text *t = pde_data(file_inode(file));
	ssize_t ret;

	mutex_lock(&t->lock);
	ret = simple_read_from_buffer(ubuf, count, ppos, t->buf, t->len);
	mutex_unlock(&t->lock);
	return ret;
}

static ssize_t board_text_write(struct file *file, const char __user *ubuf,
				size_t count, loff_t *ppos)
{
	struct board_text *t = pde_data(file_inode(file));
	size_t at;
	int err;

	mutex_lock(&t->lock);
	// An append-only text ignores the file position. For the others a position beyond the end is
	// pulled back to it, so no unset bytes appear: with 5 bytes stored, a write at 9 lands at 5.
	if (t->append_only)
		at = t->len;
	else if (*ppos == 0)
		at = 0;
	else
		at = min_t(size_t, *ppos, t->len);
	err = board_text_reserve(t, at + count);
	if (!err && copy_from_user(t->buf + at, ubuf, count))
		err = -EFAULT;
	if (!err) {
		// The text ends where this write ends, even if it was longer before: 3 bytes written at
		// offset 0 over a 10-byte text leave 3. Length and position move only after a complete
		// copy.
		t->len = at + count;
		*ppos = t->len;
	}
	mutex_unlock(&t->lock);
	return err ? err : (ssize_t)count;
}

static const struct proc_ops board_text_ops = {
	.proc_read = board_text_read,
	.proc_write = board_text_write,
	.proc_lseek = default_llseek,
};

/* Sets "name=value" in the nvram text: the first line of that name, or a new one. */
static int nvram_set(const char *name, const char *value)
{
	struct board_text *t = &nvram_text;
	size_t nlen = strlen(name), vlen = strlen(value);
	size_t start = 0, end, tail;
	bool found = false;
	int err;

	mutex_lock(&t->lock);
	while (start < t->len) {
		char *nl = memchr(t->buf + start, '\n', t->len - start);

		end = nl ? (size_t)(nl - t->buf) + 1 : t->len;
		// The line must be longer than the name, so the byte tested for '=' lies inside it. That
		// byte also keeps "boot" from matching "bootcmd=1".
		if (end - start > nlen && !memcmp(t->buf + start, name, nlen) &&
		    t->buf[start + nlen] == '=') {
			found = true;
			break;
		}
		start = end;
	}
	if (!found) {
		/* a text that does not end its last line gets a line end first */
		bool open_line = t->len && t->buf[t->len - 1] != '\n';

		// start and end both lie at the new end of text, so the shared code below has no tail to
		// move and simply appends.
		start = t->len + open_line;
		end = start;
		err = board_text_reserve(t, start + nlen + vlen + 2);
		if (err)
			goto out;
		if (open_line)
			t->buf[t->len] = '\n';
		t->len = start;
	}
	tail = t->len - end;
	// The 2 covers '=' and the line end. Setting a to 10 in "a=1\nb=2\n" has start 0, end 4 and
	// tail 4, so it needs 0 + 1 + 2 + 2 + 4 = 9 bytes.
	err = board_text_reserve(t, start + nlen + vlen + 2 + tail);
	if (err)
		goto out;
	// The rest moves first, since a longer new line would overwrite it; the ranges may overlap,
	// hence memmove.
	memmove(t->buf + start + nlen + vlen + 2, t->buf + end, tail);
	memcpy(t->buf + start, name, nlen);
	t->buf[start + nlen] = '=';
	memcpy(t->buf + start + nlen + 1, value, vlen);
	t->buf[start + nlen + 1 + vlen] = '\n';
	t->len = start + nlen + vlen + 2 + tail;
out:
	mutex_unlock(&t->lock);
	return err;
}

static long hal_nvram_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	struct nvram_item *item;
	long err;

	if (cmd != NVRAM_SET_REQUEST)
		return -ENOTTY;
	// abs lets the parameter be given with either sign.
	if (nvram_fail)
		return -abs(nvram_fail);
	item = kmalloc(sizeof(*item), GFP_KERNEL);
	if (!item)
		return -ENOMEM;
	if (copy_from_user(item, (void __user *)arg, sizeof(*item))) {
		err = -EFAULT;
		goto out;
	}
	err = -EINVAL;
	// Both fields must hold a terminator before any string function below may run on them.
	if (strnlen(item->szName, NVRAM_NAME_SIZE) == NVRAM_NAME_SIZE ||
	    strnlen(item->szValue, NVRAM_VALUE_SIZE) == NVRAM_VALUE_SIZE)
		goto out;
	// An empty name, or a '=' or line end inside it, would spoil the line format. The value may be
	// empty or contain '=', but no line end.
	if (!item->szName[0] || strpbrk(item->szName, "=\n") ||
	    strchr(item->szValue, '\n'))
		goto out;
	err = nvram_set(item->szName, item->szValue);
out:
	kfree(item);
	return err;
}

static const struct file_operations hal_nvram_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = hal_nvram_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice hal_nvram_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "hal_nvram",
	.fops = &hal_nvram_fops,
	.mode = 0666,
};

static void board_support_remove(void)
{
	// Unlike proc_remove, which accepts NULL, misc_deregister may only be called for a registered
	// device, hence the flag.
	if (hal_registered)
		misc_deregister(&hal_nvram_dev);
	proc_remove(rmc_entry);
	proc_remove(rmc_dir);
	proc_remove(nvram_entry);
	proc_remove(uboot_rev_entry);
	proc_remove(board_type_entry);
	// The buffers go last, after the files whose handlers use them.
	board_text_free(&board_type_text);
	board_text_free(&uboot_rev_text);
	board_text_free(&nvram_text);
	board_text_free(&rmc_text);
}

static int __init board_support_init(void)
{
	// proc_create_data and proc_mkdir report failure only as NULL, so this value stands for them;
	// misc_register supplies its own code.
	int err = -ENOMEM;

	BUILD_BUG_ON(sizeof(struct nvram_item) != 1088);
	// Every text is set up before any file appears, since a file can be opened as soon as it
	// exists. The nvram text thus works for the ioctl even when /proc/nvram is hidden.
	board_text_init(&board_type_text, false);
	board_text_init(&uboot_rev_text, false);
	board_text_init(&nvram_text, false);
	board_text_init(&rmc_text, true);

	if (!board_hidden("board_type")) {
		board_type_entry = proc_create_data("board_type", 0644, NULL,
						    &board_text_ops,
						    &board_type_text);
		if (!board_type_entry)
			goto fail;
	}
	if (!board_hidden("uboot_rev")) {
		uboot_rev_entry = proc_create_data("uboot_rev", 0644, NULL,
						   &board_text_ops,
						   &uboot_rev_text);
		if (!uboot_rev_entry)
			goto fail;
	}
	if (!board_hidden("nvram")) {
		nvram_entry = proc_create_data("nvram", 0644, NULL,
					       &board_text_ops, &nvram_text);
		if (!nvram_entry)
			goto fail;
	}
	if (!board_hidden("rmc")) {
		rmc_dir = proc_mkdir("rmc", NULL);
		if (!rmc_dir)
			goto fail;
		rmc_entry = proc_create_data("test", 0644, rmc_dir,
					     &board_text_ops, &rmc_text);
		if (!rmc_entry)
			goto fail;
	}
	if (!board_hidden("hal_nvram")) {
		err = misc_register(&hal_nvram_dev);
		if (err)
			goto fail;
		hal_registered = true;
	}
	return 0;

fail:
	board_support_remove();
	return err;
}

static void __exit board_support_exit(void)
{
	board_support_remove();
}

module_init(board_support_init);
module_exit(board_support_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board files of the simulated board");
