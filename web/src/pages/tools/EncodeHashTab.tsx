import { useEffect, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge, CopyButton, Field, Textarea } from "../../components/ui";
import { computeDigests, DIGEST_NAMES, transform, type Codec, type Digests, type Direction } from "../../lib/iptools/codecs";
import { ErrorBox, messageOf, Segmented, ToolCard } from "./parts";

const CODECS: ReadonlyArray<{ value: Codec; label: string }> = [
  { value: "base64", label: "Base64" },
  { value: "url", label: "URL" },
  { value: "hex", label: "Hex" },
  { value: "html", label: "HTML entities" },
];

const DIRECTIONS: ReadonlyArray<{ value: Direction; label: string }> = [
  { value: "encode", label: "Encode" },
  { value: "decode", label: "Decode" },
];

export function EncodeHashTab() {
  const { t } = useTranslation();
  const id = useId();
  const [input, setInput] = useState("");
  const [codec, setCodec] = useState<Codec>("base64");
  const [direction, setDirection] = useState<Direction>("encode");
  const [digests, setDigests] = useState<{ input: string; values: Digests } | null>(null);

  const output = useMemo(() => {
    try {
      return { text: transform(codec, direction, input) };
    } catch (err) {
      return { error: messageOf(err, t("tools.encodeHash.transformFailed")) };
    }
  }, [codec, direction, input, t]);

  useEffect(() => {
    if (input === "") return;
    let current = true;
    void computeDigests(input).then((values) => {
      if (current) setDigests({ input, values });
    });
    return () => {
      current = false;
    };
  }, [input]);

  const known = digests?.input === input ? digests.values : null;

  return (
    <div className="grid gap-4 lg:grid-cols-2">
      <ToolCard>
        <Field label={t("tools.encodeHash.inputLabel")} htmlFor={`${id}-in`}>
          <Textarea
            id={`${id}-in`}
            mono
            rows={5}
            value={input}
            placeholder={t("tools.encodeHash.inputPlaceholder")}
            onChange={(e) => setInput(e.target.value)}
            spellCheck={false}
          />
        </Field>
        <div className="flex flex-wrap items-center gap-3">
          <Segmented value={direction} options={DIRECTIONS} onChange={setDirection} />
          <Segmented value={codec} options={CODECS} onChange={setCodec} />
        </div>
        <div className="flex flex-col gap-1.5">
          <div className="flex items-center justify-between">
            <span className="eyebrow">{t("tools.encodeHash.outputLabel")}</span>
            {output.text && <CopyButton value={output.text} />}
          </div>
          {output.error !== undefined ? (
            <ErrorBox message={output.error} />
          ) : (
            <div
              data-testid="codec-output"
              className="min-h-24 whitespace-pre-wrap break-all rounded-lg bg-surface-container-low px-3 py-2.5 font-mono text-[0.8125rem]"
            >
              {output.text || <span className="text-muted-foreground">{t("tools.encodeHash.outputPlaceholder")}</span>}
            </div>
          )}
        </div>
      </ToolCard>
      <ToolCard title={t("tools.encodeHash.hashesTitle")}>
        {input === "" ? (
          <p className="text-sm text-muted-foreground">{t("tools.encodeHash.hashesPrompt")}</p>
        ) : (
          <div className="flex flex-col gap-2.5">
            {DIGEST_NAMES.map((name) => {
              const value = known?.[name];
              return (
                <div key={name} className="flex items-start gap-2" data-testid={`digest-${name}`}>
                  <Badge variant="secondary" className="mt-0.5 w-16 shrink-0 justify-center">
                    {name}
                  </Badge>
                  <span className="min-w-0 flex-1 break-all font-mono text-xs leading-5">
                    {value ?? <span className="text-muted-foreground">{t("tools.encodeHash.computing")}</span>}
                  </span>
                  {value && <CopyButton value={value} />}
                </div>
              );
            })}
          </div>
        )}
      </ToolCard>
    </div>
  );
}
