// SPDX-License-Identifier: GPL-2.0
/*
 * The board's flash map: nested partitions of one MTD device.
 *
 * The chip driver (nandsim or mtdram) registers the whole chip as one
 * device; this module adds the board's partitions on top of it, so that
 * the whole chip and every partition are MTD devices of their own, with
 * gaps between partitions that belong to no partition.
 *
 * With "as_nor" the chip presents itself as NOR flash (mtdram, which stands
 * for the NOR chip, calls itself RAM); "partitions=0" leaves the chip whole.
 *
 * A kernel without mtdram (the ARM board's) gets its NOR chip here:
 * "nor_kib=N" registers a RAM-backed NOR chip of N KiB ("nor_erase_kib"
 * erase blocks) as the whole chip, in place of mtd<master>. Like mtdram it
 * reads back what was last written and erases to 0xff.
 */
#include <linux/kernel.h>
#include <linux/log2.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

struct board_part {
	const char *name;
	u64 offset;
	u64 size;
};

/* 128 MiB NAND, 128 KiB erase blocks; partition n becomes the n-th child */
static const struct board_part board_map[] = {
	{ "uboot", 0x0, 0xc0000 },
	{ "env", 0xc0000, 0x80000 },
	{ "config", 0x2c0000, 0xa00000 },
	{ "kernel", 0xcc0000, 0x800000 },
	{ "program", 0x14c0000, 0x55e0000 },
	{ "ActiveX", 0x6ac0000, 0x800000 },
	{ "backenv", 0x72c0000, 0x80000 },
	{ "custom", 0x7340000, 0x100000 },
	{ "uboot_slave", 0x7440000, 0x80000 },
	{ "kernel_slave", 0x74c0000, 0x300000 },
	{ "program_slave", 0x77c0000, 0x840000 },
};

static int master;
module_param(master, int, 0444);
MODULE_PARM_DESC(master, "index of the MTD device that holds the whole chip");

static bool partitions = true;
module_param(partitions, bool, 0444);
MODULE_PARM_DESC(partitions, "add the board's partitions (default yes)");

static bool as_nor;
module_param(as_nor, bool, 0444);
MODULE_PARM_DESC(as_nor, "present the chip as NOR flash");

static unsigned int nor_kib;
module_param(nor_kib, uint, 0444);
MODULE_PARM_DESC(nor_kib, "register a RAM-backed NOR chip of this size (KiB)");

static unsigned int nor_erase_kib = 64;
module_param(nor_erase_kib, uint, 0444);
MODULE_PARM_DESC(nor_erase_kib, "erase block of that chip (KiB)");

static struct mtd_info *chip;
static struct mtd_info board_nor;
static u8 *board_nor_mem;
static u_char saved_type;
static u32 saved_flags;
static int child_index[ARRAY_SIZE(board_map)];
static int child_count;

static int board_last_child(struct mtd_info *parent)
{
	struct mtd_info *m = mtd_get_master(parent);
	struct mtd_info *child;
	int index = -1;

	mutex_lock(&m->master.partitions_lock);
	if (!list_empty(&parent->partitions)) {
		child = list_last_entry(&parent->partitions, struct mtd_info,
					part.node);
		index = child->index;
	}
	mutex_unlock(&m->master.partitions_lock);
	return index;
}

static void board_remove_children(void)
{
	while (child_count > 0) {
		int index = child_index[--child_count];
		int err = mtd_del_partition(chip, index);

		if (err)
			pr_warn("board_parts: mtd%d not removed (%d)\n", index,
				err);
	}
}

/* The MTD core has checked every range against the chip's size. */
static int board_nor_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	memset(board_nor_mem + instr->addr, 0xff, instr->len);
	return 0;
}

static int board_nor_read(struct mtd_info *mtd, loff_t from, size_t len,
			  size_t *retlen, u_char *buf)
{
	memcpy(buf, board_nor_mem + from, len);
	*retlen = len;
	return 0;
}

static int board_nor_write(struct mtd_info *mtd, loff_t to, size_t len,
			   size_t *retlen, const u_char *buf)
{
	memcpy(board_nor_mem + to, buf, len);
	*retlen = len;
	return 0;
}

static int board_nor_add(void)
{
	u64 size = (u64)nor_kib * 1024;
	u32 erase = nor_erase_kib * 1024;
	int err;

	if (!nor_erase_kib || !is_power_of_2(nor_erase_kib) ||
	    nor_kib % nor_erase_kib)
		return -EINVAL;
	board_nor_mem = vmalloc(size);
	if (!board_nor_mem)
		return -ENOMEM;
	memset(board_nor_mem, 0xff, size);
	board_nor.name = "board_nor";
	board_nor.type = MTD_NORFLASH;
	board_nor.flags = MTD_CAP_NORFLASH;
	board_nor.size = size;
	board_nor.erasesize = erase;
	board_nor.writesize = 1;
	board_nor.writebufsize = 1;
	board_nor._erase = board_nor_erase;
	board_nor._read = board_nor_read;
	board_nor._write = board_nor_write;
	err = mtd_device_register(&board_nor, NULL, 0);
	if (err) {
		vfree(board_nor_mem);
		board_nor_mem = NULL;
	}
	return err;
}

static void board_put_chip(void)
{
	if (board_nor_mem) {
		mtd_device_unregister(&board_nor);
		vfree(board_nor_mem);
		board_nor_mem = NULL;
	} else {
		put_mtd_device(chip);
	}
}

static int __init board_parts_init(void)
{
	size_t i;
	int err;

	if (nor_kib) {
		/* not taken through get_mtd_device: that would hold this module */
		err = board_nor_add();
		if (err)
			return err;
		chip = &board_nor;
	} else {
		chip = get_mtd_device(NULL, master);
		if (IS_ERR(chip))
			return PTR_ERR(chip);
	}

	saved_type = chip->type;
	saved_flags = chip->flags;
	if (as_nor) {
		chip->type = MTD_NORFLASH;
		chip->flags = MTD_CAP_NORFLASH;
	}
	for (i = 0; partitions && i < ARRAY_SIZE(board_map); i++) {
		const struct board_part *p = &board_map[i];

		if (p->offset + p->size > chip->size) {
			pr_err("board_parts: %s does not fit mtd%d\n", p->name,
			       master);
			err = -ENOSPC;
			goto fail;
		}
		err = mtd_add_partition(chip, p->name, p->offset, p->size);
		if (err) {
			pr_err("board_parts: %s not added (%d)\n", p->name,
			       err);
			goto fail;
		}
		child_index[child_count++] = board_last_child(chip);
	}
	return 0;

fail:
	board_remove_children();
	chip->type = saved_type;
	chip->flags = saved_flags;
	board_put_chip();
	return err;
}

static void __exit board_parts_exit(void)
{
	board_remove_children();
	chip->type = saved_type;
	chip->flags = saved_flags;
	board_put_chip();
}

module_init(board_parts_init);
module_exit(board_parts_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Flash map of the simulated board");
