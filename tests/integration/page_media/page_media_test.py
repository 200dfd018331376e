"""Dropping one padding byte from an MP3 keeps every frame and every sample."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1))
import make_page_media  # noqa: E402
import media_checks  # noqa: E402


def run(*cmd):
    subprocess.run(cmd, check=True)


class DropOnePadding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        # Two seconds of stereo noise: at 44.1 kHz and 256 kbit/s most
        # frames carry a padding byte, and the bit reservoir is in use.
        wav = os.path.join(d, "noise.wav")
        run("sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "pinknoise", "vol", "0.5")
        cls.mp3 = os.path.join(d, "noise.mp3")
        run("lame", "--quiet", "-t", "--cbr", "-b", "256", "-m", "s", wav, cls.mp3)
        cls.before = open(cls.mp3, "rb").read()
        cls.after = make_page_media.drop_one_padding(cls.before)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def decode(self, data):
        src = os.path.join(self.tmp.name, "in.mp3")
        out = os.path.join(self.tmp.name, "out.wav")
        open(src, "wb").write(data)
        run("lame", "--quiet", "--decode", src, out)
        return open(out, "rb").read()

    def test_one_byte_and_one_padded_frame_fewer(self):
        before = media_checks.mp3_frames(self.before, 0)
        after = media_checks.mp3_frames(self.after, 0)
        self.assertEqual(len(self.after), len(self.before) - 1)
        self.assertEqual(len(after), len(before))
        self.assertEqual(sum(f["pad"] for f in after), sum(f["pad"] for f in before) - 1)
        self.assertTrue(any(f["main_data_begin"] for f in before), "the fixture should use the bit reservoir")

    def test_decodes_to_the_same_samples(self):
        self.assertEqual(self.decode(self.after), self.decode(self.before))

    def test_refuses_when_no_padding_byte_is_free(self):
        # Every frame's data reaching to its very last byte leaves nothing to drop.
        frames = media_checks.mp3_frames(self.before, 0)
        broken = bytearray(self.before)
        for f in frames:
            payload_bits = 8 * (f["offset"] + f["length"] - f["data"])
            # Point each granule's length so that the frame's data fills its
            # own area: main_data_begin 0 and all bits in the first granule.
            side = f["data"] - 32
            bits = int.from_bytes(broken[side:f["data"]], "big")
            bits &= ~(0x1FF << (256 - 9))                   # main_data_begin = 0
            for k in range(4):
                shift = 256 - (20 + 59 * k) - 12
                value = min(payload_bits, 4095) if k == 0 else 0
                payload_bits -= value
                bits = (bits & ~(0xFFF << shift)) | (value << shift)
            if payload_bits:
                bits = (bits & ~(0xFFF << (256 - 79 - 12))) | (payload_bits << (256 - 79 - 12))
            broken[side:f["data"]] = bits.to_bytes(32, "big")
        with self.assertRaises(ValueError):
            make_page_media.drop_one_padding(bytes(broken))


if __name__ == "__main__":
    unittest.main()
