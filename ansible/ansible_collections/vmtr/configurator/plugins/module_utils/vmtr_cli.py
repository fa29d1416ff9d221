# -*- coding: utf-8 -*-
# Runs vmtr-cli with --json for the collection's modules and reads what it
# says: one JSON object a line on standard output, the text for a person on
# standard error. Its exit status: 0 done or nothing to do, 1 differs,
# 2 wrong usage, 3 a device or line failed, 4 a file could not be read or
# written.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# The .cfg files are cp1251 text.
CFG_ENCODING = 'cp1251'


class CliFailure(Exception):
    """vmtr-cli failed, or said nothing that can be read: `message` says why,
    `result` is its object when it gave one, `rc` its exit status."""

    def __init__(self, message, rc=None, result=None, stderr=''):
        super(CliFailure, self).__init__(message)
        self.message = message
        self.rc = rc
        self.result = result
        self.stderr = stderr


class VmtrCli(object):
    """vmtr-cli as `module` runs it: the program named by `cli` (a path, or a
    name looked for on PATH)."""

    def __init__(self, module, cli):
        self.module = module
        if os.sep in cli:
            if not (os.path.isfile(cli) and os.access(cli, os.X_OK)):
                module.fail_json(msg='%s is not a program that can be run' % cli)
            self.path = cli
        else:
            self.path = module.get_bin_path(cli, required=False)
            if not self.path:
                module.fail_json(msg='%s was not found on PATH (%s); give the path with cli' %
                                     (cli, os.environ.get('PATH', '')))

    def run(self, arguments, ok_statuses=(0,)):
        """Runs vmtr-cli --json ARGUMENTS; returns its last object (the
        device's, the command's or the summary) and its exit status. Raises
        CliFailure when the status is not one of `ok_statuses`, or when it
        wrote no object."""
        command = [self.path, '--json'] + list(arguments)
        rc, out, err = self.module.run_command(command, encoding='utf-8', errors='surrogate_or_replace')
        objects = []
        for line in out.splitlines():
            line = line.strip()
            if not line:
                continue
            try:
                objects.append(json.loads(line))
            except ValueError:
                raise CliFailure('%s wrote what is not JSON: %r' % (self.path, line[:200]), rc=rc, stderr=err)
        if not objects:
            said = err.strip() or 'nothing'
            raise CliFailure('%s --json said no result (exit status %d): %s' % (self.path, rc, said), rc=rc,
                             stderr=err)
        result = objects[-1]
        if rc not in ok_statuses:
            message = result.get('message') or err.strip() or 'exit status %d' % rc
            raise CliFailure(message, rc=rc, result=result, stderr=err)
        return result, rc


def cfg_text(path):
    """A .cfg file's text, converted from cp1251."""
    with open(path, 'rb') as cfg:
        return cfg.read().decode(CFG_ENCODING)


def device_fields(result):
    """What a module returns of vmtr-cli's device object."""
    keep = ('port', 'device', 'by_id', 'serial_number', 'message', 'warning', 'image_sha256', 'file_sha256',
            'read_s', 'programmed_s', 'verified_s')
    return dict((key, result[key]) for key in keep if key in result)


def fail(module, failure, **extra):
    """Fails the host with what vmtr-cli said: its sentence, exit status and
    standard error, and the facts of its object."""
    fields = device_fields(failure.result or {})
    fields.pop('message', None)
    fields.update(extra)
    module.fail_json(msg=failure.message, rc=failure.rc, stderr=failure.stderr, **fields)
