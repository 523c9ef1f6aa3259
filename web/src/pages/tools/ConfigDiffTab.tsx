import { useDeferredValue, useId, useMemo, useState, type DragEvent } from "react";
import { FileDiff, GitCompare } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Card, EmptyState, Field, Textarea } from "../../components/ui";
import { cn } from "../../lib/cn";
import { diffRows } from "../../lib/iptools/diff";
import { Toggle } from "./parts";

function DropArea({
  label,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
}) {
  const id = useId();
  const [over, setOver] = useState(false);

  const drop = async (e: DragEvent<HTMLTextAreaElement>) => {
    e.preventDefault();
    setOver(false);
    const file = e.dataTransfer.files?.[0];
    if (!file) return;
    const text = await file.text();
    if (text !== "") onChange(text);
  };

  return (
    <Field label={label} htmlFor={id}>
      <Textarea
        id={id}
        mono
        rows={12}
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        onDragOver={(e) => {
          e.preventDefault();
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={drop}
        className={cn(over && "bg-primary/5 ring-2 ring-primary")}
      />
    </Field>
  );
}

export function ConfigDiffTab() {
  const { t } = useTranslation();
  const [a, setA] = useState("");
  const [b, setB] = useState("");
  const [ignoreWhitespace, setIgnoreWhitespace] = useState(false);
  const da = useDeferredValue(a);
  const db = useDeferredValue(b);
  const rows = useMemo(() => diffRows(da, db, ignoreWhitespace), [da, db, ignoreWhitespace]);
  const added = rows.filter((r) => r.type === "add").length;
  const removed = rows.filter((r) => r.type === "del").length;
  const bothEmpty = a === "" && b === "";

  return (
    <div className="flex flex-col gap-4">
      <Card className="grid gap-4 p-5 md:grid-cols-2">
        <DropArea
          label={t("tools.configDiff.baselineLabel")}
          placeholder={t("tools.configDiff.baselinePlaceholder")}
          value={a}
          onChange={setA}
        />
        <DropArea
          label={t("tools.configDiff.compareLabel")}
          placeholder={t("tools.configDiff.comparePlaceholder")}
          value={b}
          onChange={setB}
        />
      </Card>
      <Card className="flex flex-col gap-3 p-5">
        <div className="flex flex-wrap items-center gap-2">
          {!bothEmpty && (
            <>
              <Badge variant="success" data-testid="added">+{added}</Badge>
              <Badge variant="destructive" data-testid="removed">−{removed}</Badge>
            </>
          )}
          <Toggle checked={ignoreWhitespace} onChange={setIgnoreWhitespace}>
            {t("tools.configDiff.ignoreWhitespace")}
          </Toggle>
        </div>
        {bothEmpty ? (
          <EmptyState icon={<GitCompare />} title={t("tools.configDiff.idleTitle")} description={t("tools.configDiff.idleDescription")} />
        ) : added === 0 && removed === 0 ? (
          <EmptyState icon={<FileDiff />} title={t("tools.configDiff.identicalTitle")} description={t("tools.configDiff.identicalDescription")} />
        ) : (
          <div className="max-h-[58vh] overflow-auto rounded-xl font-mono text-[0.8125rem] ring-1 ring-border/60" data-testid="diff-view">
            {rows.map((r, i) => (
              <div
                key={i}
                data-type={r.type}
                className={cn(
                  "grid grid-cols-[3.5rem_3.5rem_1.5rem_minmax(0,1fr)] [contain-intrinsic-size:auto_1.4rem] [content-visibility:auto]",
                  r.type === "add" && "bg-success/10",
                  r.type === "del" && "bg-destructive/10",
                )}
              >
                <span className="select-none pr-2 text-right text-muted-foreground">{r.oldNo ?? ""}</span>
                <span className="select-none pr-2 text-right text-muted-foreground">{r.newNo ?? ""}</span>
                <span className={cn("select-none text-center", r.type === "add" ? "text-success" : "text-destructive")}>
                  {r.type === "add" ? "+" : r.type === "del" ? "−" : ""}
                </span>
                <span className="whitespace-pre-wrap break-all pr-3">{r.text === "" ? " " : r.text}</span>
              </div>
            ))}
          </div>
        )}
      </Card>
    </div>
  );
}
