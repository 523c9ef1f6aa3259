import { useCallback, useEffect, useState } from "react";
import { RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Field, Select } from "../../components/ui";
import { errorText, isDesktop } from "../../lib/bridge";
import { listSerialPorts } from "../../lib/commands/terminal";
import { cn } from "../../lib/cn";
import { BAUD_RATES, DEFAULT_BAUD, type SerialPortEntry } from "../../lib/terminal/types";

export interface SerialChoice {
  ports: SerialPortEntry[] | null;
  path: string;
  baud: number;
  loading: boolean;
  error: string | null;
  setPath: (path: string) => void;
  setBaud: (baud: number) => void;
  load: () => Promise<void>;
}

/**
 * The serial port list and the chosen port and speed. Loading keeps the chosen port while it is
 * still listed, else takes the first one.
 */
export function useSerialChoice(loadNow: boolean): SerialChoice {
  const { t } = useTranslation();
  const [ports, setPorts] = useState<SerialPortEntry[] | null>(null);
  const [path, setPath] = useState("");
  const [baud, setBaud] = useState<number>(DEFAULT_BAUD);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    if (!isDesktop()) {
      setError(t("terminal.serial.serialOnlyDesktop"));
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const list = await listSerialPorts();
      setPorts(list);
      setPath((current) => (list.some((p) => p.path === current) ? current : (list[0]?.path ?? "")));
      if (list.length === 0) setError(t("terminal.serial.noPortsError"));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    if (loadNow && ports === null) void load();
  }, [loadNow, ports, load]);

  return { ports, path, baud, loading, error, setPath, setBaud, load };
}

export function SerialPortFields({ choice, portLabel }: { choice: SerialChoice; portLabel: string }) {
  const { t } = useTranslation();
  const empty = !choice.ports || choice.ports.length === 0;
  return (
    <div className="flex flex-col gap-4">
      <Field label={portLabel} htmlFor="serial-port">
        <div className="flex items-center gap-2">
          <Select id="serial-port" value={choice.path} disabled={empty} onChange={(e) => choice.setPath(e.target.value)}>
            {empty ? (
              <option value="">{t("terminal.serial.noPortsFound")}</option>
            ) : (
              choice.ports!.map((p) => (
                <option key={p.path} value={p.path}>
                  {p.label}
                </option>
              ))
            )}
          </Select>
          <button
            type="button"
            title={t("terminal.serial.refreshTitle")}
            aria-label={t("terminal.serial.refreshTitle")}
            aria-busy={choice.loading}
            disabled={choice.loading}
            onClick={() => void choice.load()}
            className="inline-flex size-10 shrink-0 items-center justify-center rounded-lg text-muted-foreground ring-1 ring-border/60 hover:bg-surface-container-high hover:text-on-surface disabled:opacity-50"
          >
            <RefreshCw className={cn("size-4", choice.loading && "animate-spin")} aria-hidden="true" />
          </button>
        </div>
      </Field>
      <Field label={t("terminal.serial.baudLabel")} htmlFor="serial-baud">
        <Select id="serial-baud" value={choice.baud} onChange={(e) => choice.setBaud(Number(e.target.value))}>
          {BAUD_RATES.map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </Select>
      </Field>
      {choice.error && (
        <p role="alert" className="text-sm text-destructive">
          {choice.error}
        </p>
      )}
    </div>
  );
}
