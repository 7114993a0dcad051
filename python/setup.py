"""The C extension's build: the host library's compiler and linker flags
come from `pkg-config icv` (PKG_CONFIG_PATH=<libdir>/pkgconfig for a prefix
of your own)."""
import shlex
import subprocess
import sys

from setuptools import Extension, setup


def pkg_config(*args):
    try:
        out = subprocess.run(["pkg-config", *args, "icv"], check=True, capture_output=True, text=True).stdout
    except FileNotFoundError:
        sys.exit("johap92: pkg-config is needed to find the host library libicv")
    except subprocess.CalledProcessError as e:
        sys.exit(f"johap92: pkg-config finds no icv (install libicv-dev, or set PKG_CONFIG_PATH): {e.stderr.strip()}")
    return shlex.split(out)


cflags = pkg_config("--cflags")
libs = pkg_config("--libs")
setup(
    ext_modules=[
        Extension(
            "johap92._johap92",
            ["src/johap92/_johap92.c"],
            include_dirs=[f[2:] for f in cflags if f.startswith("-I")],
            extra_compile_args=[f for f in cflags if not f.startswith("-I")] + ["-O2", "-ftree-vectorize"],
            library_dirs=[f[2:] for f in libs if f.startswith("-L")],
            libraries=[f[2:] for f in libs if f.startswith("-l")],
            extra_link_args=[f for f in libs if not f.startswith(("-L", "-l"))],
        )
    ],
)
